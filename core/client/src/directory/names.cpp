#include "orbenvaile/client/directory/names.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "orbenvaile/session/text.hpp"

namespace orbenvaile::client {
namespace {

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace

std::size_t count_chars(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

bool is_single_word(std::string_view text) {
    if (text.empty()) return false;
    const icu::UnicodeString u = unicode(text);
    for (std::int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
        if (u_isUWhiteSpace(u.char32At(i))) return false;
    }
    return true;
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
    icu::UnicodeString u = unicode(text);
    u.toLower(icu::Locale::getRoot());
    return utf8(u);
}

std::string trim_lower(std::string_view text) {
    icu::UnicodeString u = unicode(trim_space(text));
    u.toLower(icu::Locale::getRoot());
    return utf8(u);
}

bool is_directory_id(std::string_view text) {
    return !text.empty() && text != "." && text != ".." && text.find('/') == std::string_view::npos &&
           text.size() <= 1500;
}

bool is_key_id(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string trim_space(std::string_view text) {
    icu::UnicodeString u = unicode(text);
    std::int32_t start = 0;
    std::int32_t end = u.length();
    while (start < end && u_isUWhiteSpace(u.char32At(start))) start = u.moveIndex32(start, 1);
    while (end > start) {
        const std::int32_t last = u.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(u.char32At(last))) break;
        end = last;
    }
    return utf8(icu::UnicodeString(u, start, end - start));
}

}  // namespace orbenvaile::client
