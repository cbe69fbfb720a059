#include "OrbenvaileHelperKit/CurtainPasswordEntry.hpp"

#include <unicode/brkiter.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>
#include <vector>

namespace OrbenvaileHelperKit {
namespace {

// Byte offsets of every grapheme boundary of the text, 0 and its length included.
std::vector<std::size_t> boundaries(std::string_view text) {
    std::vector<std::size_t> out{0};
    if (text.empty()) return out;
    UErrorCode status = U_ZERO_ERROR;
    thread_local std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status) || !iterator) {
        // Without ICU's data every code point counts as a character.
        if (ut) utext_close(ut);
        for (std::size_t i = 1; i <= text.size(); ++i)
            if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) out.push_back(i);
        return out;
    }
    iterator->setText(ut, status);
    for (auto b = iterator->next(); b != icu::BreakIterator::DONE; b = iterator->next())
        out.push_back(static_cast<std::size_t>(b));
    utext_close(ut);
    return out;
}

bool keeps(UChar32 c) { return c >= 0x20 && c != 0x7F && !(c >= 0xF700 && c <= 0xF8FF); }

std::string filtered(std::string_view characters) {
    std::string out;
    const auto* s = reinterpret_cast<const std::uint8_t*>(characters.data());
    const auto length = static_cast<std::int32_t>(characters.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c >= 0 && keeps(c)) out.append(characters.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return out;
}

}  // namespace

std::size_t graphemeCount(std::string_view text) { return boundaries(text).size() - 1; }

std::size_t CurtainPasswordEntry::count() const { return graphemeCount(text_); }

CurtainPasswordEntry::Outcome CurtainPasswordEntry::key(std::int64_t code, std::string_view characters) {
    switch (code) {
        case 36:
        case 76: {
            std::string taken;
            taken.swap(text_);
            if (taken.empty()) return Typing{};
            return Submit{std::move(taken)};
        }
        case 51: {
            const auto b = boundaries(text_);
            text_.resize(b[b.size() > 1 ? b.size() - 2 : 0]);
            return Typing{};
        }
        case 53:
            forget();
            return Typing{};
        default: break;
    }
    if (count() >= maxLength) return Typing{};
    text_ += filtered(characters);
    const auto b = boundaries(text_);
    if (b.size() - 1 > maxLength) text_.resize(b[maxLength]);
    return Typing{};
}

void CurtainPasswordEntry::forget() { text_.clear(); }

}  // namespace OrbenvaileHelperKit
