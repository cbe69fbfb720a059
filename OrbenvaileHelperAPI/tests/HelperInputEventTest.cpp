#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "OrbenvaileHelperAPI/InputModifiers.hpp"
#include "OrbenvaileHelperAPI/KeyedCoding.hpp"

namespace OrbenvaileHelperAPI {
namespace {

using E = HelperInputEvent;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

E pointer(double x, double y, std::int64_t clicks = 1, std::uint64_t modifiers = 0) {
    return E::Pointer{E::PointerPhase::down, std::nullopt, x, y, clicks, modifiers};
}
E scroll(double dx, double dy, double x = 0.5, double y = 0.5) { return E::Scroll{x, y, dx, dy, 0}; }

TEST(HelperInputEvent, SanitizedTable) {
    struct Row {
        const char* what;
        E in;
        std::optional<E> out;
    };
    const std::string letters300(300, 'a');
    const std::string letters255(255, 'b');
    const Row rows[] = {
        {"clamped position", pointer(-0.2, 1.7), pointer(0, 1)},
        {"right edge stays", pointer(1.0, 0.25), pointer(1.0, 0.25)},
        {"x NaN", pointer(nan, 0.5), std::nullopt},
        {"y infinite", pointer(0.5, inf), std::nullopt},
        {"scroll infinite delta", scroll(0, inf), std::nullopt},
        {"scroll NaN position", scroll(1, 1, nan), std::nullopt},
        {"clicks 0", pointer(0, 0, 0), pointer(0, 0, 1)},
        {"clicks -5", pointer(0, 0, -5), pointer(0, 0, 1)},
        {"clicks 2", pointer(0, 0, 2), pointer(0, 0, 2)},
        {"clicks 7", pointer(0, 0, 7), pointer(0, 0, 3)},
        {"all modifier bits", pointer(0, 0, 1, ~0ull), pointer(0, 0, 1, 0x9F0000)},
        {"stray bit", pointer(0, 0, 1, 0x100), pointer(0, 0, 1, 0)},
        {"scroll bound", scroll(25000, -25000), scroll(10000, -10000)},
        {"scroll modifiers", E::Scroll{0, 0, 0, 0, ~0ull}, E::Scroll{0, 0, 0, 0, 0x9F0000}},
        {"key any code", E::Key{0xFFFF, false, true, ~0ull}, E::Key{0xFFFF, false, true, 0x9F0000}},
        {"text 300 letters", E::text(letters300), E::text(letters300.substr(0, 256))},
        {"pair not split", E::text(letters255 + "\xF0\x9F\x98\x80"), E::text(letters255)},
        {"pair fits", E::text(std::string(254, 'c') + "\xF0\x9F\x98\x80"),
         E::text(std::string(254, 'c') + "\xF0\x9F\x98\x80")},
        {"empty text", E::text(""), E::text("")},
        {"bad UTF-8", E::text("a\xC3"), E::text("a\xEF\xBF\xBD")},
    };
    for (const auto& row : rows) {
        auto got = row.in.sanitized();
        EXPECT_EQ(got, row.out) << row.what;
        if (got) {
            EXPECT_EQ(got->sanitized(), got) << row.what << " twice";
        }
    }
}

TEST(HelperInputEvent, WheelPixels) {
    const std::pair<double, std::int32_t> rows[] = {
        {2.5, 3}, {-2.5, -3}, {0.49, 0}, {12345.6, 10000}, {nan, 0}, {-inf, -10000}, {0.4, 0},
    };
    for (auto [in, want] : rows) EXPECT_EQ(E::Scroll::wheelPixels(in), want) << in;
}

TEST(HelperInputEvent, ModifierKeyFlags) {
    const std::pair<std::uint16_t, std::optional<std::uint64_t>> rows[] = {
        {55, InputModifiers::command}, {54, InputModifiers::command}, {57, InputModifiers::capsLock},
        {63, InputModifiers::function}, {53, std::nullopt}, {64, std::nullopt},
        {58, InputModifiers::option}, {62, InputModifiers::control}, {60, InputModifiers::shift},
    };
    for (auto [code, want] : rows) EXPECT_EQ(InputModifiers::flag(code), want) << code;
}

TEST(HelperInputEvent, KeyedRoundTrip) {
    const E events[] = {
        pointer(0.25, 0.75, 2, InputModifiers::shift),
        E::Pointer{E::PointerPhase::move, E::Button::right, 0.1, 0.2, 1, 0},
        scroll(-3.5, 120),
        E::Key{36, true, false, InputModifiers::command},
        E::text("é€😀"),
    };
    for (const auto& e : events) EXPECT_EQ(decodeHelperInputEvent(encode(e)), e);
    auto j = encode(pointer(0, 0));
    EXPECT_FALSE(j["pointer"]["_0"].contains("button"));
    EXPECT_EQ(encode(E::text("hi")).dump(), R"({"text":{"_0":"hi"}})");
}

TEST(HelperInputEvent, DecodingFailures) {
    const char* wrongCount[] = {R"({})", R"({"other":1})", R"({"text":{"_0":"a"},"key":{"_0":{}}})"};
    for (const char* text : wrongCount) {
        try {
            decodeHelperInputEvent(nlohmann::json::parse(text));
            ADD_FAILURE() << text;
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), DecodingError::Kind::typeMismatch);
            EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.");
        }
    }
    const char* bad[] = {
        R"({"pointer":{"_0":{"phase":"drag","x":0,"y":0,"clicks":1,"modifiers":0}}})",
        R"({"pointer":{"_0":{"phase":"down","button":"Left","x":0,"y":0,"clicks":1,"modifiers":0}}})",
        R"({"pointer":{"_0":{"phase":"down","x":0,"clicks":1,"modifiers":0}}})",
        R"({"key":{"_0":{"code":65536,"down":true,"isModifier":false,"modifiers":0}}})",
        R"({"key":{"_0":{"code":1,"down":1,"isModifier":false,"modifiers":0}}})",
        R"({"text":{"_0":5}})",
    };
    for (const char* text : bad) EXPECT_THROW(decodeHelperInputEvent(nlohmann::json::parse(text)), DecodingError) << text;
    // A key that names no case is not counted.
    EXPECT_EQ(decodeHelperInputEvent(nlohmann::json::parse(R"({"text":{"_0":"a"},"x":1})")), E::text("a"));
}

}  // namespace
}  // namespace OrbenvaileHelperAPI
