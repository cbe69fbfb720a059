#include "orbenvaile/session/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "orbenvaile/crypto/crypto.hpp"

namespace orbenvaile::session {
namespace {

// Calls f(code_point, start, length) for each character; bytes that are not valid UTF-8 are
// passed as a negative code point so that callers can drop them.
template <class F>
void for_each_char(std::string_view text, F&& f) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto len = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < len) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, len, c);
        if (!f(c, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start))) return;
    }
}

bool is_white_space(UChar32 c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_unwanted_other(std::int8_t category) {
    return category == U_CONTROL_CHAR || category == U_FORMAT_CHAR || category == U_PRIVATE_USE_CHAR ||
           category == U_SURROGATE || category == U_UNASSIGNED;
}

bool is_bracket_or_quote(std::int8_t category) {
    return category == U_START_PUNCTUATION || category == U_END_PUNCTUATION ||
           category == U_INITIAL_PUNCTUATION || category == U_FINAL_PUNCTUATION;
}

void append_utf8(std::string& out, UChar32 c) {
    std::uint8_t buf[U8_MAX_LENGTH];
    std::int32_t n = 0;
    UBool error = false;
    U8_APPEND(buf, n, U8_MAX_LENGTH, c, error);
    if (!error) out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

}  // namespace

std::string take_chars(std::string_view text, std::size_t n) {
    std::size_t count = 0;
    std::size_t end = 0;
    for_each_char(text, [&](UChar32, std::size_t start, std::size_t len) {
        if (count == n) return false;
        ++count;
        end = start + len;
        return true;
    });
    return std::string(text.substr(0, end));
}

std::string sanitize_display_name(std::string_view text, bool keep_punctuation, std::size_t max) {
    std::string out;
    std::size_t count = 0;
    auto fold = [&] {
        if (out.empty() || out.back() == ' ') return;
        out.push_back(' ');
        ++count;
    };
    for_each_char(text, [&](UChar32 c, std::size_t, std::size_t) {
        if (count > max) return false;
        if (c < 0) return true;  // not UTF-8: dropped
        const auto category = static_cast<std::int8_t>(u_charType(c));
        if (category == U_SPACE_SEPARATOR || category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR) {
            fold();
        } else if (keep_punctuation) {
            if (is_white_space(c)) {
                fold();
            } else if (!is_unwanted_other(category)) {
                append_utf8(out, c);
                ++count;
            }
        } else if (!is_unwanted_other(category) && !is_bracket_or_quote(category) && c != '\'' && c != '"' &&
                   c != '`' && c != '<' && c != '>') {
            append_utf8(out, c);
            ++count;
        }
        return true;
    });
    std::string cut = take_chars(out, max);
    const auto first = cut.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    const auto last = cut.find_last_not_of(' ');
    return cut.substr(first, last - first + 1);
}

std::string display_name_or_guest(std::string_view text) {
    std::string name = sanitize_display_name(text, false, 32);
    return name.empty() ? std::string("Guest") : name;
}

std::string sha256_hex(ByteView bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto digest = crypto::sha256(bytes);
    std::string out;
    out.reserve(digest.size() * 2);
    for (const std::uint8_t b : digest) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

bool is_valid_p256_key(ByteView bytes) {
    if (bytes.size() != 65 || bytes[0] != 0x04) return false;
    return crypto::p256_is_valid_public_key(bytes);
}

}  // namespace orbenvaile::session
