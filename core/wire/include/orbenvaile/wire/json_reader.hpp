// The strict JSON tokenizer on which the control-message readers work: one pass over the text,
// no tree. Every read returns false on anything that is not exactly what it asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orbenvaile::wire::json {

// A number token as written, checked against the JSON grammar.
struct NumberToken {
    std::string_view text;
    // No fraction and no exponent, not "-0", and within 64 bits; then `negative` and
    // `magnitude` hold its value. Anything else is a floating-point token.
    bool integer = false;
    bool negative = false;
    std::uint64_t magnitude = 0;
};

class JsonReader {
public:
    // Typed values nest only as deep as their records; the limit is a guard, not a format rule.
    static constexpr int kMaxDepth = 128;

    explicit JsonReader(std::string_view text) : text_(text) {}

    void skip_whitespace();
    bool at_end() const { return pos_ >= text_.size(); }
    // The next byte after whitespace, or 0 at the end.
    char peek();
    // Consumes `c` after whitespace when it is next.
    bool consume(char c);

    // Typed nesting: enter() fails once the depth is used up.
    bool enter();
    void leave() { ++depth_; }

    bool read_null();
    bool read_bool(bool& out);
    bool read_number(NumberToken& out);
    // A string, unescaped, checked as UTF-8 (surrogate pairs joined), appended to `out`.
    bool read_string(std::string& out);
    // Any well-formed value, walked with a bracket stack instead of recursion.
    bool skip_value();

private:
    bool scan_string(std::string* out);
    bool scan_literal(std::string_view word);
    bool read_hex4(std::uint32_t& out);

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = kMaxDepth;
    std::vector<std::uint8_t> skip_stack_;
};

// Converts a number token to a double: an overflow is refused, an underflow reads as a signed zero.
bool number_to_double(const NumberToken& token, double& out);

}  // namespace orbenvaile::wire::json
