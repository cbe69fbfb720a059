// Grapheme-cluster counting and cutting on ICU, shared by the text cleaner and the log.
#pragma once

#include <cstddef>

#include <unicode/unistr.h>

namespace Orbenvaile {

// The first `count` grapheme clusters of `text` (all of it when it has no more); `cut` tells
// whether anything was left off.
icu::UnicodeString firstGraphemes(const icu::UnicodeString& text, std::size_t count, bool* cut = nullptr);
std::size_t countGraphemes(const icu::UnicodeString& text);

}  // namespace Orbenvaile
