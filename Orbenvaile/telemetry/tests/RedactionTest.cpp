#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Orbenvaile/telemetry/LogRedaction.hpp"

using namespace Orbenvaile::telemetry;

namespace {
const std::string kHome = "/home/ann";
}

TEST(LogRedaction, RulesInOrder) {
    struct Row {
        std::string in;
        std::string out;
    };
    const Row rows[] = {
        {"/home/ann/.local/state/x", "~/.local/state/x"},
        {"/home/annabel", "~abel"},
        {"/home/bob/x", "/home/<user>/x"},
        {"/Users/bob/Desktop", "/Users/<user>/Desktop"},
        {"see https://example.org/a?b=1 now", "see <url> now"},
        {"mail ann@example.org.", "mail <email>."},
        {"Authorization: Bearer x", "Authorization: <redacted> <redacted>"},
        {"bearer abc, next", "bearer <redacted>, next"},
        {"apikey=1 api_key: 2 API-KEY  =  3", "apikey=<redacted> api_key: <redacted> API-KEY  =  <redacted>"},
        {"mytoken=x", "mytoken=x"},
        {"from 1.2.3.4:80 and 999.1.2.3", "from <ip> and <ip>"},
        {"mac 00:1a:2b:3c:4d:5e", "mac <ip>"},
        {"v6 fe80::1 and 2001:db8:0:0:0:0:0:1", "v6 <ip> and <ip>"},
        {"id " + std::string(64, 'a'), "id <id>"},
        {"b64 " + std::string(20, 'A') + "/" + std::string(40, 'B'), "b64 " + std::string(20, 'A') + "/<id>"},
    };
    for (const auto& row : rows) EXPECT_EQ(redact(row.in, {}, kHome), row.out) << row.in;
}

TEST(LogRedaction, KnownNames) {
    EXPECT_EQ(redact("Also Al", {"Al"}, kHome), "<name>so <name>");
    EXPECT_EQ(redact("Anna Lee met anna", {"Anna", "Anna Lee"}, kHome), "<name> met <name>");
    EXPECT_EQ(redact("this mac and THIS MAC", {"This Mac"}, kHome), "<name> and <name>");
    // Blank, one-character and white-space names are ignored.
    EXPECT_EQ(redact("a b c", {"", " ", "a", " b \n"}, kHome), "a b c");
    EXPECT_EQ(redact("x  Bob  y", {"  Bob\t"}, kHome), "x  <name>  y");
    // A home of one character replaces nothing.
    EXPECT_EQ(redact("/a/b", {}, "/"), "/a/b");
}

TEST(LogRedaction, Tail) {
    const std::string text = "first\nsecond\nthird";
    EXPECT_EQ(tail(text, text.size()), text);
    EXPECT_EQ(tail("x" + text, text.size()), "second\nthird");
    // No line feed: the whole cut part, a broken character as U+FFFD.
    const std::string noBreak =
        "\xC3\xA9"
        "abc";  // é then abc
    EXPECT_EQ(tail(noBreak, 4),
              "\xEF\xBF\xBD"
              "abc");
    // A carriage return and line feed is not a line feed of its own.
    EXPECT_EQ(tail("zz\r\nab\ncd", 8), "cd");
}

TEST(LogRedaction, SystemNamesComeFirst) {
    SystemNames names;
    names.fullName = "Ann Example";
    names.loginName = "ann";
    EXPECT_EQ(names.computerName.value_or("This Mac"), "This Mac");
    const auto current = SystemNames::current(std::string("box"));
    EXPECT_EQ(current.computerName, "box");
    EXPECT_FALSE(current.loginName.empty());
}
