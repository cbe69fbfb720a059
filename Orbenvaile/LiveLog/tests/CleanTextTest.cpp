#include "Orbenvaile/LiveLog/CleanText.hpp"

#include <gtest/gtest.h>

namespace Orbenvaile {
namespace {

struct Case {
    const char* name;
    std::string text;
    int maxLength;
    bool keepPunctuation;
    std::string expected;
};

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // regional indicators F R
const std::string eAcute = "e\xCC\x81";                        // e + combining acute

TEST(CleanText, Table) {
    const Case cases[] = {
        {"empty", "", 32, false, ""},
        {"only white space, controls and formats", " \t\n\x01\xE2\x80\x8B\xE2\x80\xAE ", 32, true, ""},
        {"spaces, tab, line feed folded", "  Anna\t\nBerg  ", 32, false, "Anna Berg"},
        {"no-break and ideographic spaces fold", "a\xC2\xA0\xE3\x80\x80" "b", 32, false, "a b"},
        {"quotes, brackets, angle brackets gone from a name", "\xC2\xAB" "Bob\xC2\xBB <admin>", 32, false,
         "Bob admin"},
        {"ASCII quotes and grave accent gone from a name", "'O\"Neil`s'", 32, false, "ONeils"},
        {"other punctuation stays in a name", "Dr. Smith, Jr. - R&D", 32, false, "Dr. Smith, Jr. - R&D"},
        {"CJK brackets are punctuation too", "\xE3\x80\x8C" "x\xE3\x80\x8D", 32, false, "x"},
        {"sentences keep punctuation", "\xC2\xAB" "Bob\xC2\xBB <admin> 'no' (now)", 200, true,
         "\xC2\xAB" "Bob\xC2\xBB <admin> 'no' (now)"},
        {"right-to-left override never survives", "abc\xE2\x80\xAE" "def", 200, true, "abcdef"},
        {"zero-width space disappears, not a space", "ab\xE2\x80\x8B" "cd", 32, false, "abcd"},
        {"private use and unassigned dropped", "a\xEE\x80\x80" "b\xF3\xB0\x80\x80" "c\xCD\xB8", 32, true,
         "abc"},
        {"lone surrogate bytes and broken UTF-8 dropped", "a\xED\xA0\x80" "b\xFF" "c", 32, true, "abc"},
        {"40 to 32 characters, no ellipsis", repeat("abcdefghij", 4), 32, false, repeat("abcdefghij", 3) + "ab"},
        {"a space left by the cut is trimmed", repeat("a", 31) + " bcd", 32, false, repeat("a", 31)},
        {"a flag counts once and is not split", repeat("a", 31) + flag + "zz", 32, false, repeat("a", 31) + flag},
        {"a letter with its combining mark stays whole", eAcute + eAcute + eAcute, 2, false, eAcute + eAcute},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cleanText(c.text, c.maxLength, c.keepPunctuation), c.expected) << c.name;
    }
}

TEST(CleanText, GraphemeCount) {
    EXPECT_EQ(graphemeCount(""), 0u);
    EXPECT_EQ(graphemeCount("ab" + flag + eAcute), 4u);
}

}  // namespace
}  // namespace Orbenvaile
