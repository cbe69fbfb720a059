#include "Orbenvaile/LiveCore/ClipboardWatch.hpp"

#include <gtest/gtest.h>

#include "dispatch/ManualClock.hpp"
#include "testing/live/FakePasteboard.hpp"

namespace Orbenvaile {
namespace {

struct ClipboardWatchTest : ::testing::Test {
    dispatch::ManualClock clock;
    std::unique_ptr<dispatch::Executor> main = clock.makeExecutor({"main", "orbenvaile"});
    OrbenvaileLiveTesting::FakePasteboard board;
    std::vector<std::string> sent;

    ClipboardWatch::Send recorder() {
        return [this](const std::string& text) { sent.push_back(text); };
    }
    void second() { clock.advance(ClipboardWatch::interval); }
};

TEST_F(ClipboardWatchTest, WhatGoesOutAfterACopy) {
    struct Case {
        const char* name;
        std::optional<std::string> copied;  // none: something without text
        bool sent;
    };
    const Case cases[] = {
        {"plain text", "hello", true},
        {"1,048,575 bytes", std::string(ClipboardWatch::maxBytes, 'a'), true},
        {"1,048,576 bytes", std::string(ClipboardWatch::maxBytes + 1, 'a'), false},
        {"1,048,576 bytes of two-byte letters", std::string(ClipboardWatch::maxBytes + 1, '\xC3'), false},
        {"empty text", "", false},
        {"an image or a file", std::nullopt, false},
    };
    for (const auto& c : cases) {
        OrbenvaileLiveTesting::FakePasteboard fresh;
        ClipboardWatch watch(fresh, *main);
        sent.clear();
        watch.start(recorder());
        if (c.copied) {
            fresh.copy(*c.copied);
        } else {
            fresh.copyWithoutText();
        }
        second();
        EXPECT_EQ(sent.size(), c.sent ? 1u : 0u) << c.name;
        // The change is consumed either way: the clipboard is not read again.
        const int reads = fresh.textReads;
        second();
        EXPECT_EQ(fresh.textReads, reads) << c.name;
        EXPECT_EQ(watch.lastChange(), fresh.changeCount()) << c.name;
    }
}

TEST_F(ClipboardWatchTest, SameTextTwiceGoesTwiceAndNothingBeforeStart) {
    board.copy("copied before launch");
    ClipboardWatch watch(board, *main);
    watch.start(recorder());
    second();
    EXPECT_TRUE(sent.empty());
    board.copy("again");
    second();
    board.copy("again");
    second();
    EXPECT_EQ(sent, (std::vector<std::string>{"again", "again"}));
}

TEST_F(ClipboardWatchTest, PeerTextIsNeverSentBack) {
    ClipboardWatch watch(board, *main);
    watch.start(recorder());
    watch.takeFromPeer("from a peer");
    second();
    second();
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(board.text(), "from a peer");
    board.copy("mine");
    second();
    EXPECT_EQ(sent, std::vector<std::string>{"mine"});
}

TEST_F(ClipboardWatchTest, RestartLeavesOneWatchAndStopEndsIt) {
    ClipboardWatch watch(board, *main);
    watch.start(recorder());
    watch.start(recorder());
    board.copy("once");
    second();
    EXPECT_EQ(sent, std::vector<std::string>{"once"});
    // Polled once a second: nothing before the beat.
    board.copy("later");
    clock.advance(ClipboardWatch::interval - 1);
    EXPECT_EQ(sent.size(), 1u);
    watch.stop();
    EXPECT_FALSE(watch.running());
    second();
    EXPECT_EQ(sent.size(), 1u);
}

}  // namespace
}  // namespace Orbenvaile
