#include <gtest/gtest.h>

#include "OrbenvaileHelperKit/CurtainPasswordEntry.hpp"
#include "OrbenvaileHelperKit/CurtainRestore.hpp"

namespace OrbenvaileHelperKit {
namespace {

using Entry = CurtainPasswordEntry;

struct Key {
    std::int64_t code;
    std::string characters;
};

constexpr std::int64_t letterA = 0, returnKey = 36, enter = 76, del = 51, escape = 53, leftArrow = 123;

// "e" followed by a combining acute accent: one character as the user sees it.
const std::string composed = "e\xCC\x81";

TEST(CurtainPasswordEntry, Table) {
    struct Row {
        const char* what;
        std::string before;
        Key key;
        Entry::Outcome outcome;
        std::string after;
    };
    const std::string s127 = std::string(127, 'x');
    const std::string s128 = std::string(128, 'x');
    const Row rows[] = {
        {"Return on empty", "", {returnKey, "\r"}, Entry::Typing{}, ""},
        {"Return submits", "ab", {returnKey, "\r"}, Entry::Submit{"ab"}, ""},
        {"keypad Enter submits", "ab", {enter, "\x03"}, Entry::Submit{"ab"}, ""},
        {"Escape clears", "ab", {escape, "\x1b"}, Entry::Typing{}, ""},
        {"Delete on empty", "", {del, "\x7f"}, Entry::Typing{}, ""},
        {"Delete takes a composed character whole", "a" + composed, {del, "\x7f"}, Entry::Typing{}, "a"},
        {"Delete takes an emoji with skin tone", "a\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", {del, ""}, Entry::Typing{}, "a"},
        {"128 typed: ignored", s128, {letterA, "a"}, Entry::Typing{}, s128},
        {"127 plus a paste of ten", s127, {9, "0123456789"}, Entry::Typing{}, s127 + "0"},
        {"arrow's private-use scalar", "a", {leftArrow, "\xEF\x9C\x82"}, Entry::Typing{}, "a"},
        {"controls dropped", "", {letterA, "a\tb\x7f" "c"}, Entry::Typing{}, "abc"},
        {"composed character appended", "", {letterA, composed}, Entry::Typing{}, composed},
        {"multi-byte letters", "", {letterA, "é€😀"}, Entry::Typing{}, "é€😀"},
    };
    for (const auto& row : rows) {
        Entry entry;
        for (const auto& k : {Key{letterA, row.before}}) entry.key(k.code, k.characters);
        ASSERT_EQ(entry.text(), row.before) << row.what;
        EXPECT_EQ(entry.key(row.key.code, row.key.characters), row.outcome) << row.what;
        EXPECT_EQ(entry.text(), row.after) << row.what;
    }
}

TEST(CurtainPasswordEntry, CountsCharactersAsSeen) {
    Entry entry;
    for (int i = 0; i < 127; ++i) entry.key(letterA, composed);
    EXPECT_EQ(entry.count(), 127u);
    entry.key(letterA, composed + composed + composed);
    EXPECT_EQ(entry.count(), 128u);
    EXPECT_EQ(entry.text().size(), 128 * composed.size());
    entry.forget();
    EXPECT_EQ(entry.text(), "");
}

TEST(CurtainRestore, OnlyWhenUpWithAPassword) {
    EXPECT_TRUE(CurtainRestore::raisesAgain(true, true));
    EXPECT_FALSE(CurtainRestore::raisesAgain(true, false));
    EXPECT_FALSE(CurtainRestore::raisesAgain(false, true));
    EXPECT_FALSE(CurtainRestore::raisesAgain(false, false));
}

}  // namespace
}  // namespace OrbenvaileHelperKit
