#include "orbenvaile/client/directory/names.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "orbenvaile/session/text.hpp"

namespace orbenvaile::client {
namespace {

// Calls f(code_point, start, end) per character; ill-formed bytes come as a negative code point.
template <class F>
void for_each_char(std::string_view text, F&& f) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto len = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < len) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, len, c);
        f(c, static_cast<std::size_t>(start), static_cast<std::size_t>(i));
    }
}

}  // namespace

bool is_single_word(std::string_view text) {
    if (text.empty()) return false;
    bool single = true;
    for_each_char(text, [&](UChar32 c, std::size_t, std::size_t) {
        if (c >= 0 && u_isUWhiteSpace(c)) single = false;
    });
    return single;
}

std::string member_label(const directory::People& people, std::string_view uid) {
    const auto it = people.find(std::string(uid));
    if (it != people.end()) {
        if (it->second.email) return *it->second.email;
        if (it->second.name) return *it->second.name;
    }
    return "Member " + session::take_chars(uid, 6);
}

std::string truncate_chars(std::string_view text) { return session::take_chars(text, 80); }

std::string lower_case(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string trim_lower(std::string_view text) {
    std::size_t first = text.size();
    std::size_t last = 0;
    for_each_char(text, [&](UChar32 c, std::size_t start, std::size_t end) {
        if (c >= 0 && u_isUWhiteSpace(c)) return;
        if (first == text.size()) first = start;
        last = end;
    });
    if (first == text.size()) return {};
    return lower_case(text.substr(first, last - first));
}

}  // namespace orbenvaile::client
