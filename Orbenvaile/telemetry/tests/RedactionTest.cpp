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

// Lines as the program writes them, with a colleague's account id in the shapes the identity
// service issues (28 characters; short ones where a test account or another sign-in gives them).
TEST(LogRedaction, AccountIDsInOurLines) {
    const std::string at = "2026-12-17T06:39:05.123+00:00 ";
    const std::string uid = "kX3vQ9mN2pL7rT5wY8zB1cD4eF6g";
    const std::string mac = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    struct Row {
        std::string in;
        std::string out;
    };
    const Row rows[] = {
        // The host engine's lines ("host: " in this log).
        {at + "host: account " + uid + " (192.168.1.20:50112) recognised by its device key",
         at + "host: account <id> (<ip>) recognised by its device key"},
        {at + "host: account u-ann (192.168.1.20:50112) recognised with a sign-in token",
         at + "host: account <id> (<ip>) recognised with a sign-in token"},
        {at + "host: refused account kX3vQ9mN (192.168.1.20:50112): wrong Quorel password; not registered",
         at + "host: refused account <id> (<ip>): wrong Quorel password; not registered"},
        {at + "host: account kxvqmnpl (192.168.1.20:50112, group none) asks to view and control this Mac; waiting 30 s "
              "for an answer",
         at + "host: account <id> (<ip>, group none) asks to view and control this Mac; waiting 30 s for an answer"},
        {at + "host: Account kX3vQ9mN (192.168.1.20:50112) called: not disturbed",
         at + "host: Account <id> (<ip>) called: not disturbed"},
        {at + "host: account ann@example.org (192.168.1.20:50112) recognised by its device key",
         at + "host: account <email> (<ip>) recognised by its device key"},
        // Viewing a colleague, whose person id is the account id.
        {at + "viewing " + uid + " at 192.168.1.20:50112", at + "viewing <id> at <ip>"},
        {at + "viewing u-ann at 192.168.1.20:50112", at + "viewing <id> at <ip>"},
        {at + "viewer u-ann: path direct", at + "viewer <id>: path direct"},
        {at + "viewer u-ann reconnecting: the host went silent", at + "viewer <id> reconnecting: the host went silent"},
        {at + "viewer u-ann closed: the person at the host said no",
         at + "viewer <id> closed: the person at the host said no"},
        {at + "viewer " + mac + ": path relay", at + "viewer <id>: path relay"},
        // Calls: links, shares and participants carry the person id inside their own ids.
        {at + "viewing call-link-u-ann at 192.168.1.20:50112 (call)", at + "viewing call-link-<id> at <ip> (call)"},
        {at + "viewing call-link-" + uid + " at 192.168.1.20:50112 (call)",
         at + "viewing call-link-<id> at <ip> (call)"},
        {at + "viewer call-share-uid-u-ann: path relay", at + "viewer call-share-<id>: path relay"},
        {at + "call share from uid-u-ann: the session could not be set up",
         at + "call share from uid-<id>: the session could not be set up"},
        {at + "call share from u-ann: the session could not be set up",
         at + "call share from <id>: the session could not be set up"},
        // Document paths and fields that name an account.
        {at + "directory: users/u-ann/hosts/" + mac + " not written",
         at + "directory: users/<id>/hosts/<id> not written"},
        {at + "directory: relay/" + uid + "/hosts/" + mac, at + "directory: relay/<id>/hosts/<id>"},
        {at + R"(sign-in: {"localId":"u-ann","accountUid": "u-bob", personID=uid-1, user_id: 42})",
         at + R"(sign-in: {"localId":"<id>","accountUid": "<id>", personID=<id>, user_id: <id>})"},
        // Subjects of the other sign-ins, anywhere.
        {at + "sign-in subject 001234.0a1b2c3d4e5f60718293a4b5c6d7e8f9.1234 accepted",
         at + "sign-in subject <id> accepted"},
        {at + "sign-in subject 109876543210987654321 accepted", at + "sign-in subject <id> accepted"},
        // What stays: session numbers, plain words after the same anchors, and ordinary text.
        {at + "viewer 3: allowed to control", at + "viewer 3: allowed to control"},
        {at + "viewer 12 ready: screen, 1920x1080", at + "viewer 12 ready: screen, 1920x1080"},
        {at + "viewer audio: no input device", at + "viewer audio: no input device"},
        {at + "asking about account viewer 4 from 192.168.1.20:50112", at + "asking about account viewer 4 from <ip>"},
        {at + "host: refused account access from 192.168.1.20:50112: account access was refused",
         at + "host: refused account access from <ip>: account access was refused"},
        {at + "account engine: The account service is not answering (503)",
         at + "account engine: The account service is not answering (503)"},
        {at + "ScreenCaptureSessionDelegate started at 1734420000123",
         at + "ScreenCaptureSessionDelegate started at 1734420000123"},
        {at + "A connection from another user was refused", at + "A connection from another user was refused"},
        {"/Users/bob/Desktop", "/Users/<user>/Desktop"},
    };
    for (const auto& row : rows) EXPECT_EQ(redact(row.in, {}, kHome), row.out) << row.in;
    // Eighteen lines of one colleague's sessions leave no trace of the account.
    std::string log;
    for (int i = 0; i < 6; ++i) {
        const std::string id = i % 2 ? uid : "u-ann";
        log += at + "viewing " + id + " at 192.168.1.20:50112\n" + at + "viewer " + id + ": path direct\n" + at +
               "viewer " + id + " closed: the host went away\n";
    }
    const std::string shared = redact(log, {}, kHome);
    EXPECT_EQ(shared.find(uid), std::string::npos);
    EXPECT_EQ(shared.find("u-ann"), std::string::npos);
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
