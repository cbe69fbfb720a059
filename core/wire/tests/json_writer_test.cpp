#include "orbenvaile/wire/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace orbenvaile::wire::json {
namespace {

std::string dbl(double x) {
    std::string out;
    write_double(x, out);
    return out;
}

std::string str(std::string_view s) {
    std::string out;
    write_string(s, out);
    return out;
}

TEST(JsonWriter, DoublesUseShortestDigitsAndPlainFormWithinBounds) {
    const struct {
        double in;
        const char* out;
    } cases[] = {
        {1.0, "1"},
        {0.5, "0.5"},
        {-2.0, "-2"},
        {0.0, "0"},
        {-0.0, "-0"},
        {123.0, "123"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {0.0001, "0.0001"},
        {-0.0001, "-0.0001"},
        {0.00009999, "9.999e-05"},
        {0.00001, "1e-05"},
        {0.00000015, "1.5e-07"},
        {9007199254740992.0, "9007199254740992"},
        {-9007199254740992.0, "-9007199254740992"},
        {9007199254740994.0, "9.007199254740994e+15"},
        {1e16, "1e+16"},
        {1e100, "1e+100"},
        {5e-324, "5e-324"},
        {-1.5e-300, "-1.5e-300"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {1234.5678, "1234.5678"},
        {1e15, "1000000000000000"},
        {0.001234, "0.001234"},
    };
    for (const auto& c : cases) EXPECT_EQ(dbl(c.in), c.out) << c.out;
}

TEST(JsonWriter, StringsEscapeOnlyTheTableCharacters) {
    const struct {
        std::string in;
        const char* out;
    } cases[] = {
        {"a/b\"c\\d", R"("a\/b\"c\\d")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {"\x1f", R"("\u001f")"},
        {"\x1b", R"("\u001b")"},
        {std::string(1, '\0'), R"("\u0000")"},
        {"\x7f", "\"\x7f\""},
        {"\xC3\xA9", "\"\xC3\xA9\""},           // é
        {"\xE2\x80\xA8", "\"\xE2\x80\xA8\""},   // U+2028
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},  // outside the basic plane: no surrogate pair
        {"", R"("")"},
    };
    for (const auto& c : cases) EXPECT_EQ(str(c.in), c.out) << c.out;
}

TEST(JsonWriter, SortsMembersByKeyBytesAtEveryLevel) {
    Value inner = Value::object();
    inner.insert("y", Value(2.5));
    inner.insert("x", Value(std::uint64_t{1}));
    inner.insert("modifiers", Value(std::int64_t{-5}));
    inner.insert("deltaY", Value(true));
    inner.insert("deltaX", Value(nullptr));
    Value root = Value::object();
    root.insert("a", std::move(inner));
    root.insert("_0", Value::array());
    root.insert("Z", Value("z"));
    root.insert("\xC3\xA9", Value(false));  // a non-ASCII key sorts after every ASCII one
    root.insert("ab", Value::object());
    EXPECT_EQ(to_text(root),
              R"({"Z":"z","_0":[],"a":{"deltaX":null,"deltaY":true,"modifiers":-5,"x":1,"y":2.5},"ab":{},)"
              "\"\xC3\xA9\":false}");
}

TEST(JsonWriter, IntegersAreWrittenInFull) {
    Value a = Value::array();
    a.push_back(Value(std::numeric_limits<std::uint64_t>::max()));
    a.push_back(Value(std::numeric_limits<std::int64_t>::min()));
    a.push_back(Value(std::int64_t{0}));
    a.push_back(Value(std::int64_t{-5}));
    EXPECT_EQ(to_text(a), "[18446744073709551615,-9223372036854775808,0,-5]");
    Bytes out{'>'};
    write_text(a, out);
    EXPECT_EQ(std::string(out.begin(), out.end()), ">[18446744073709551615,-9223372036854775808,0,-5]");
}

}  // namespace
}  // namespace orbenvaile::wire::json
