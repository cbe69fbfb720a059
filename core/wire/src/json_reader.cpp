#include "orbenvaile/wire/json_reader.hpp"

#include <charconv>
#include <system_error>

#include "orbenvaile/model/utf8.hpp"

namespace orbenvaile::wire::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void append_utf8(std::uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}


}  // namespace

void JsonReader::skip_whitespace() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        ++pos_;
    }
}

char JsonReader::peek() {
    skip_whitespace();
    return at_end() ? '\0' : text_[pos_];
}

bool JsonReader::consume(char c) {
    if (peek() != c || at_end()) return false;
    ++pos_;
    return true;
}

bool JsonReader::enter() {
    if (depth_ <= 0) return false;
    --depth_;
    return true;
}

bool JsonReader::scan_literal(std::string_view word) {
    skip_whitespace();
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
}

bool JsonReader::read_null() { return scan_literal("null"); }

bool JsonReader::read_bool(bool& out) {
    const char c = peek();
    if (c == 't' && scan_literal("true")) {
        out = true;
        return true;
    }
    if (c == 'f' && scan_literal("false")) {
        out = false;
        return true;
    }
    return false;
}

bool JsonReader::read_number(NumberToken& out) {
    skip_whitespace();
    const std::size_t start = pos_;
    const auto more = [&] { return pos_ < text_.size(); };
    bool negative = false;
    if (more() && text_[pos_] == '-') {
        negative = true;
        ++pos_;
    }
    if (!more() || !is_digit(text_[pos_])) return false;
    const std::size_t int_start = pos_;
    if (text_[pos_] == '0') {
        ++pos_;  // no leading zeros: "01" ends the token after the "0" and fails at the caller
    } else {
        while (more() && is_digit(text_[pos_])) ++pos_;
    }
    const std::size_t int_end = pos_;
    bool integer = true;
    if (more() && text_[pos_] == '.') {
        integer = false;
        ++pos_;
        if (!more() || !is_digit(text_[pos_])) return false;
        while (more() && is_digit(text_[pos_])) ++pos_;
    }
    if (more() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        integer = false;
        ++pos_;
        if (more() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (!more() || !is_digit(text_[pos_])) return false;
        while (more() && is_digit(text_[pos_])) ++pos_;
    }
    out = NumberToken{};
    out.text = text_.substr(start, pos_ - start);
    if (integer) {
        std::uint64_t mag = 0;
        const char* first = text_.data() + int_start;
        const char* last = text_.data() + int_end;
        const auto r = std::from_chars(first, last, mag);
        const bool fits = r.ec == std::errc{} && r.ptr == last;
        const bool in_range = !negative || mag <= (std::uint64_t{1} << 63);
        // "-0" reads as a floating-point zero, and so do digits beyond 64 bits.
        if (fits && in_range && !(negative && mag == 0)) {
            out.integer = true;
            out.negative = negative;
            out.magnitude = mag;
        }
    }
    return true;
}

bool number_to_double(const NumberToken& token, double& out) {
    const char* first = token.text.data();
    const char* last = first + token.text.size();
    double v = 0;
    const auto r = std::from_chars(first, last, v);
    if (r.ptr != last) return false;
    if (r.ec == std::errc{}) {
        out = v;
        return true;
    }
    if (r.ec != std::errc::result_out_of_range) return false;
    // Out of range one way or the other: the decimal exponent of the leading significant digit
    // tells an overflow (refused) from an underflow (a signed zero).
    const std::string_view t = token.text;
    const bool negative = t.front() == '-';
    std::size_t k = negative ? 1 : 0;
    long long int_digits = 0;
    long long index = 0;         // position among all significand digits
    long long first_nonzero = -1;
    const std::size_t dot = t.find('.');  // npos when there is none
    for (; k < t.size() && t[k] != 'e' && t[k] != 'E'; ++k) {
        if (t[k] == '.') continue;
        if (first_nonzero < 0 && t[k] != '0') first_nonzero = index;
        ++index;
        if (k < dot) ++int_digits;
    }
    long long exponent = 0;
    if (k < t.size()) {
        ++k;
        bool exp_negative = false;
        if (t[k] == '+' || t[k] == '-') exp_negative = t[k++] == '-';
        // The exponent may be arbitrarily long; saturate far beyond any double's range.
        for (; k < t.size(); ++k) {
            if (exponent < 1000000000) exponent = exponent * 10 + (t[k] - '0');
        }
        if (exp_negative) exponent = -exponent;
    }
    if (first_nonzero >= 0 && int_digits - 1 - first_nonzero + exponent >= 0) return false;
    out = negative ? -0.0 : 0.0;
    return true;
}

bool JsonReader::read_hex4(std::uint32_t& out) {
    if (text_.size() - pos_ < 4) return false;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = text_[pos_++];
        v <<= 4;
        if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
        else return false;
    }
    out = v;
    return true;
}

bool JsonReader::read_string(std::string& out) {
    skip_whitespace();
    return scan_string(&out);
}

bool JsonReader::scan_string(std::string* out) {
    if (at_end() || text_[pos_] != '"') return false;
    ++pos_;
    while (pos_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            ++pos_;
            return true;
        }
        if (c < 0x20) return false;
        if (c < 0x80 && c != '\\') {
            // Copy the run of plain ASCII at once.
            std::size_t end = pos_ + 1;
            while (end < text_.size()) {
                const auto d = static_cast<unsigned char>(text_[end]);
                if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\') break;
                ++end;
            }
            if (out) out->append(text_.data() + pos_, end - pos_);
            pos_ = end;
            continue;
        }
        if (c >= 0x80) {
            const Utf8Sequence seq = utf8_sequence(as_bytes(text_.substr(pos_)));
            if (!seq.valid) return false;
            const std::size_t n = seq.length;
            if (out) out->append(text_.data() + pos_, n);
            pos_ += n;
            continue;
        }
        // An escape.
        if (++pos_ >= text_.size()) return false;
        const char e = text_[pos_++];
        char plain = 0;
        switch (e) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': {
                std::uint32_t cp = 0;
                if (!read_hex4(cp)) return false;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate first
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (text_.substr(pos_, 2) != "\\u") return false;
                    pos_ += 2;
                    if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                if (out) append_utf8(cp, *out);
                continue;
            }
            default:
                return false;
        }
        if (out) *out += plain;
    }
    return false;  // no closing quote
}

bool JsonReader::skip_value() {
    // One byte per open bracket: enough to know which separator comes next.
    constexpr std::uint8_t kInObject = 1, kInArray = 2;
    skip_stack_.clear();
    for (;;) {
        // A value starts here.
        const char c = peek();
        bool opened = false;
        if (c == '{') {
            ++pos_;
            if (consume('}')) {
                // an empty object is a complete value
            } else {
                skip_stack_.push_back(kInObject);
                skip_whitespace();
                if (!scan_string(nullptr) || !consume(':')) return false;
                opened = true;
            }
        } else if (c == '[') {
            ++pos_;
            if (!consume(']')) {
                skip_stack_.push_back(kInArray);
                opened = true;
            }
        } else if (c == '"') {
            if (!scan_string(nullptr)) return false;
        } else if (c == 't' || c == 'f') {
            bool b = false;
            if (!read_bool(b)) return false;
        } else if (c == 'n') {
            if (!read_null()) return false;
        } else {
            NumberToken n;
            if (!read_number(n)) return false;
        }
        if (opened) continue;

        // A value ended: close brackets until one takes a further element.
        for (;;) {
            if (skip_stack_.empty()) return true;
            const char sep = peek();
            if (at_end()) return false;
            ++pos_;
            if (skip_stack_.back() == kInObject) {
                if (sep == '}') {
                    skip_stack_.pop_back();
                    continue;
                }
                if (sep != ',') return false;
                skip_whitespace();
                if (!scan_string(nullptr) || !consume(':')) return false;
                break;
            }
            if (sep == ']') {
                skip_stack_.pop_back();
                continue;
            }
            if (sep != ',') return false;
            break;
        }
    }
}

}  // namespace orbenvaile::wire::json
