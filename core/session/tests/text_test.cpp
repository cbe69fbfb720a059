#include "orbenvaile/session/text.hpp"

#include <gtest/gtest.h>

#include "orbenvaile/crypto/crypto.hpp"

namespace orbenvaile::session {
namespace {

TEST(SanitizeDisplayName, CleansNamesAndReasons) {
    struct Case {
        const char* in;
        bool keep_punctuation;
        std::size_t max;
        const char* out;
    };
    const Case cases[] = {
        {"  Ann\tLee  ", false, 32, "AnnLee"},
        {"  Ann\tLee  ", true, 200, "Ann Lee"},
        {"Ann\u00A0\u2003Lee", false, 32, "Ann Lee"},
        {"Ann\u00A0\u2003Lee", true, 200, "Ann Lee"},
        {"<b>Ann</b>", false, 32, "bAnn/b"},
        {"<b>Ann</b>", true, 200, "<b>Ann</b>"},
        {"[Ann] \u00ABLee\u00BB", false, 32, "Ann Lee"},
        {"[Ann] \u00ABLee\u00BB", true, 200, "[Ann] \u00ABLee\u00BB"},
        {"it's \"Ann\" `x`", false, 32, "its Ann x"},
        {"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN", false, 32, "abcdefghijklmnopqrstuvwxyzABCDEF"},
        {"abcdefghijklmnopqrstuvwxyzABCDEF more", false, 32, "abcdefghijklmnopqrstuvwxyzABCDEF"},
        {"A\u200DB\uFEFFC\u00ADD", false, 32, "ABCD"},
        {"A\u200DB\uFEFFC\u00ADD", true, 200, "ABCD"},
        {"\u2764\uFE0F\U0001F600", false, 32, "\u2764\uFE0F\U0001F600"},
        {"", false, 32, ""},
        {"   ", false, 32, ""},
        {"\a", true, 200, ""},
        {"Ann", false, 0, ""},
        {"a\xFF" "b", false, 32, "ab"},
        {"line one\r\nline two", true, 200, "line one line two"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitize_display_name(c.in, c.keep_punctuation, c.max), c.out) << c.in;
}

TEST(SanitizeDisplayName, GuestWordWhenNothingIsLeft) {
    EXPECT_EQ(display_name_or_guest(""), "Guest");
    EXPECT_EQ(display_name_or_guest("   "), "Guest");
    EXPECT_EQ(display_name_or_guest("\a"), "Guest");
    EXPECT_EQ(display_name_or_guest(" Ann "), "Ann");
}

TEST(TakeChars, CountsCharactersNotBytes) {
    EXPECT_EQ(take_chars("\u00E9t\u00E9", 2), "\u00E9t");
    EXPECT_EQ(take_chars("ab", 5), "ab");
    EXPECT_EQ(take_chars("ab", 0), "");
}

TEST(Sha256Hex, LowerCaseDigestOfTheBytes) {
    EXPECT_EQ(sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex(as_bytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(IsValidP256Key, OnlyUncompressedPointsOnTheCurve) {
    const auto key = crypto::P256PrivateKey::generate().public_key();
    Bytes good(key.begin(), key.end());
    Bytes compressed(good.begin(), good.begin() + 33);
    compressed[0] = 0x02;
    Bytes wrong_prefix = good;
    wrong_prefix[0] = 0x03;
    Bytes zeros(65, 0);
    zeros[0] = 0x04;
    Bytes off_curve = good;
    off_curve[64] ^= 1;
    struct Case {
        const char* name;
        Bytes bytes;
        bool valid;
    };
    const Case cases[] = {
        {"a real key", good, true},
        {"64 bytes", Bytes(good.begin(), good.end() - 1), false},
        {"66 bytes", [&] { Bytes b = good; b.push_back(0); return b; }(), false},
        {"compressed", compressed, false},
        {"65 bytes starting 0x03", wrong_prefix, false},
        {"0x04 and zeros", zeros, false},
        {"off the curve", off_curve, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_p256_key(c.bytes), c.valid) << c.name;
}

}  // namespace
}  // namespace orbenvaile::session
