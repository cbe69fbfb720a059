// Wiping a text that held a secret.
#pragma once

#include <string>

#include "orbenvaile/crypto/crypto.hpp"

namespace orbenvaile::client::engine {

// Wipes the text's whole allocation, not only the characters in use (a text that was longer once
// keeps its earlier characters past its end), then empties it.
inline void wipe_text(std::string& text) {
    text.resize(text.capacity());  // within the allocation: nothing moves
    crypto::wipe(text.data(), text.size());
    text.clear();
}

}  // namespace orbenvaile::client::engine
