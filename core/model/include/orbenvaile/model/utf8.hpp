// The one UTF-8 well-formedness rule of the core (overlong forms, encoded surrogates and code
// points past U+10FFFF are not well formed).
#pragma once

#include <cstddef>

#include "orbenvaile/model/bytes.hpp"

namespace orbenvaile {

struct Utf8Sequence {
    std::size_t length = 0;   // the sequence when valid, else its maximal invalid prefix (C3 28 gives 1)
    bool valid = false;
    bool incomplete = false;  // the text ends inside a sequence that is valid so far
};

// The sequence that starts `text`, which must not be empty.
Utf8Sequence utf8_sequence(ByteView text);

}  // namespace orbenvaile
