#include "Orbenvaile/LiveLog/CleanText.hpp"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "Graphemes.hpp"

namespace Orbenvaile {

namespace {

bool droppedAsciiInName(UChar32 c) {
    return c == 0x27 || c == 0x22 || c == 0x60 || c == 0x3C || c == 0x3E;
}

}  // namespace

std::string cleanText(std::string_view text, int maxLength, bool keepPunctuation) {
    // One pass over the scalars; invalid UTF-8 reads as a negative scalar and is dropped.
    icu::UnicodeString folded;
    bool lastSpace = false;
    for (std::int32_t i = 0, n = static_cast<std::int32_t>(text.size()); i < n;) {
        UChar32 c;
        U8_NEXT(text.data(), i, n, c);
        if (c < 0) continue;
        if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
            if (!lastSpace) folded.append(static_cast<UChar>(0x20));
            lastSpace = true;
            continue;
        }
        switch (u_charType(c)) {
            case U_START_PUNCTUATION:
            case U_END_PUNCTUATION:
            case U_INITIAL_PUNCTUATION:
            case U_FINAL_PUNCTUATION:
                if (!keepPunctuation) continue;
                break;
            case U_CONTROL_CHAR:
            case U_FORMAT_CHAR:
            case U_SURROGATE:
            case U_PRIVATE_USE_CHAR:
            case U_UNASSIGNED:
                continue;
            default:
                if (!keepPunctuation && droppedAsciiInName(c)) continue;
                break;
        }
        folded.append(c);
        lastSpace = false;
    }
    // Single spaces only, none at the ends.
    folded.trim();
    if (maxLength <= 0) return {};
    icu::UnicodeString cut = firstGraphemes(folded, static_cast<std::size_t>(maxLength));
    cut.trim();
    std::string out;
    cut.toUTF8String(out);
    return out;
}

std::size_t graphemeCount(std::string_view text) {
    return countGraphemes(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))));
}

icu::UnicodeString firstGraphemes(const icu::UnicodeString& text, std::size_t count, bool* cut) {
    if (cut) *cut = false;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return text;
    it->setText(text);
    std::size_t seen = 0;
    for (std::int32_t end = it->next(); end != icu::BreakIterator::DONE; end = it->next()) {
        if (++seen == count) {
            if (end < text.length()) {
                if (cut) *cut = true;
                return icu::UnicodeString(text, 0, end);
            }
            break;
        }
    }
    return text;
}

std::size_t countGraphemes(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return static_cast<std::size_t>(text.countChar32());
    it->setText(text);
    std::size_t n = 0;
    while (it->next() != icu::BreakIterator::DONE) ++n;
    return n;
}

std::string viewerReason(std::string_view text) {
    static constexpr std::string_view relaySays = "the relay server does not know this Mac";
    static constexpr std::string_view aboutTheHost = "the relay server does not know that Mac";
    std::string out = cleanText(text, 200, true);
    for (auto at = out.find(relaySays); at != std::string::npos; at = out.find(relaySays, at + aboutTheHost.size()))
        out.replace(at, relaySays.size(), aboutTheHost);
    return out;
}

}  // namespace Orbenvaile
