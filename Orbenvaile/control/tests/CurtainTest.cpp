#include <gtest/gtest.h>

#include "Orbenvaile/Curtain.hpp"
#include "Orbenvaile/CurtainDrawing.hpp"
#include "testing/control/FakeControlPlatform.hpp"

namespace Orbenvaile {
namespace {

constexpr std::int64_t returnKey = 36, letter = 0;

class CurtainTest : public ::testing::Test {
protected:
    void SetUp() override {
        curtain = std::make_shared<Curtain>(f.platform());
        curtain->onChange = [this] { ++changes; };
        curtain->checkPassword = [this](const std::string& password, Curtain::PasswordReply reply) {
            asked.push_back(password);
            pending = std::move(reply);
        };
    }
    void type(const std::string& characters, std::int64_t code = letter) {
        f.shield.type(code, characters);
        f.clock.runPending();
    }
    void submit() { type("\r", returnKey); }
    int logged(const std::string& text) const {
        int n = 0;
        for (const auto& line : f.log.lines()) n += line.message == text;
        return n;
    }
    void setPrompt(bool on, const char* owner = "gcr-prompter") {
        f.windows.windows = std::vector<control::WindowQuery::Window>{};
        if (on) f.windows.windows->push_back({7, owner, "X", OrbenvaileHelperKit::InputGeometry::Rect{0, 0, 400, 200}, {}});
    }

    testing::control::FakeControlPlatform f;
    std::shared_ptr<Curtain> curtain;
    int changes = 0;
    std::vector<std::string> asked;
    Curtain::PasswordReply pending;
};

TEST_F(CurtainTest, RaiseTwiceMakesOneShieldAndOneSetOfCovers) {
    f.covers.monitors = 2;
    EXPECT_EQ(curtain->raise(), std::nullopt);
    EXPECT_EQ(curtain->raise(), std::nullopt);
    EXPECT_EQ(f.shield.raises, 1);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(curtain->windowIDs(), (std::vector<std::uint32_t>{0x400001, 0x400002}));
    f.covers.setMonitors(1);
    EXPECT_EQ(curtain->windowIDs(), (std::vector<std::uint32_t>{0x400003}));
    EXPECT_EQ(changes, 2);
}

TEST_F(CurtainTest, RefusedShieldChangesNothing) {
    f.shield.refuse = true;
    EXPECT_EQ(curtain->raise(), std::string(Curtain::refusal));
    EXPECT_FALSE(curtain->isUp());
    EXPECT_TRUE(f.covers.shown.empty());
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(f.clock.nextDueUs());  // no prompt watch
}

TEST_F(CurtainTest, ASessionThatCanNeverShutInputOutRefusesWithItsReason) {
    f.shield.never = "the curtain needs an X11 session on that computer";
    EXPECT_EQ(curtain->raise(), *f.shield.never);
    EXPECT_FALSE(curtain->isUp());
    EXPECT_EQ(f.shield.raises, 0);
    EXPECT_TRUE(f.covers.shown.empty());
    EXPECT_EQ(changes, 0);
}

TEST_F(CurtainTest, LoweringClearsEverythingOnce) {
    setPrompt(true);
    ASSERT_EQ(curtain->raise(), std::nullopt);
    type("abc");
    f.advanceSeconds(15);
    ASSERT_TRUE(curtain->model().promptSince());
    changes = 0;
    curtain->lower();
    EXPECT_FALSE(f.shield.up);
    EXPECT_TRUE(curtain->windowIDs().empty());
    EXPECT_TRUE(f.covers.shown.empty());
    EXPECT_FALSE(curtain->model().promptSince());
    EXPECT_EQ(curtain->model().typed(), 0u);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(logged("the system prompt under the curtain is gone"), 0);
    curtain->lower();
    EXPECT_EQ(changes, 1);
    f.covers.setMonitors(3);  // no longer watched
    EXPECT_TRUE(f.covers.shown.empty());
    type("d");  // the shield is down; a stray key does nothing
    EXPECT_EQ(curtain->model().typed(), 0u);
}

// The shield can stop by itself (the display dropped its connection): local input reaches the
// desktop again, so the curtain reports itself down and takes its covers away.
TEST_F(CurtainTest, AShieldThatStopsByItselfTakesTheCurtainDown) {
    f.covers.monitors = 2;
    ASSERT_EQ(curtain->raise(), std::nullopt);
    type("ab");
    changes = 0;
    const auto firstEnded = f.shield.handlers.ended;
    f.shield.end();
    f.clock.runPending();
    EXPECT_FALSE(curtain->isUp());
    EXPECT_TRUE(curtain->windowIDs().empty());
    EXPECT_TRUE(f.covers.shown.empty());
    EXPECT_EQ(curtain->model().typed(), 0u);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(logged("lowered: its input shield stopped (the display dropped its connection)"), 1);

    // Raised again; word of the first shield's end, coming late, leaves the new one alone.
    ASSERT_EQ(curtain->raise(), std::nullopt);
    EXPECT_EQ(f.shield.raises, 2);
    firstEnded();
    f.clock.runPending();
    EXPECT_TRUE(curtain->isUp());
    EXPECT_EQ(changes, 2);
}

TEST_F(CurtainTest, TypingIsForgottenAfterThirtyQuietSeconds) {
    curtain->raise();
    type("a");
    type("b");
    type("c");
    EXPECT_EQ(curtain->model().typed(), 3u);
    f.advanceSeconds(29);
    type("d");  // restarts the wait
    f.advanceSeconds(29);
    EXPECT_EQ(curtain->model().typed(), 4u);
    f.advanceSeconds(1);
    EXPECT_EQ(curtain->model().typed(), 0u);
}

TEST_F(CurtainTest, OptionRevealsWhatWasTyped) {
    curtain->raise();
    f.shield.modifiers(true, false);
    f.clock.runPending();
    EXPECT_EQ(curtain->model().shown(), "");  // nothing typed: the placeholder shows
    type("x");
    type("é");
    EXPECT_EQ(curtain->model().shown(), "xé");
    f.shield.modifiers(false, true);
    f.clock.runPending();
    EXPECT_EQ(curtain->model().shown(), "");
    EXPECT_TRUE(curtain->model().capsLock());
    EXPECT_EQ(curtain->model().typed(), 2u);
}

TEST_F(CurtainTest, RightPasswordLowersAtOnce) {
    curtain->raise();
    type("s3cr");
    type("et");
    submit();
    EXPECT_EQ(asked, std::vector<std::string>{"s3cret"});
    EXPECT_TRUE(curtain->model().checking());
    EXPECT_EQ(curtain->model().typed(), 0u);
    pending(true);
    f.clock.runPending();
    EXPECT_FALSE(curtain->isUp());
    EXPECT_FALSE(curtain->model().checking());
    EXPECT_EQ(logged("curtain lowered with its password, typed at this Mac"), 1);
    for (const auto& line : f.log.lines()) EXPECT_EQ(line.message.find("s3cret"), std::string::npos);
}

TEST_F(CurtainTest, WrongPasswordIsHeldBackTwoSecondsAndKeysMeanwhileAreLost) {
    curtain->raise();
    type("nope");
    submit();
    pending(false);
    f.clock.runPending();
    f.advanceSeconds(1.9);
    EXPECT_TRUE(curtain->model().checking());
    type("z");  // lost
    EXPECT_EQ(curtain->model().typed(), 0u);
    f.advanceSeconds(0.1);
    EXPECT_FALSE(curtain->model().checking());
    EXPECT_EQ(curtain->model().note(), Curtain::wrongPassword);
    EXPECT_EQ(logged("a wrong curtain password was typed at this Mac"), 1);
    type("q");
    EXPECT_EQ(curtain->model().note(), "");
    EXPECT_EQ(curtain->model().typed(), 1u);
}

TEST_F(CurtainTest, AnswerTable) {
    struct Row {
        const char* what;
        bool installed;
        std::optional<bool> answer;
        bool lowerFirst;
        std::string note;
        bool upAfter;
    };
    const Row rows[] = {
        {"no answer", true, std::nullopt, false, Curtain::cannotCheck, true},
        {"late answer after lowering from afar", true, true, true, "", false},
        {"late wrong answer after lowering", true, false, true, "", false},
        {"no check installed", false, std::nullopt, false, "", true},
    };
    for (const auto& row : rows) {
        testing::control::FakeControlPlatform g;
        auto c = std::make_shared<Curtain>(g.platform());
        Curtain::PasswordReply reply;
        if (row.installed) c->checkPassword = [&](const std::string&, Curtain::PasswordReply r) { reply = std::move(r); };
        c->raise();
        g.shield.type(letter, "pw");
        g.shield.type(returnKey, "\r");
        g.clock.runPending();
        if (row.lowerFirst) c->lower();
        if (reply) reply(row.answer);
        g.advanceSeconds(2);
        EXPECT_FALSE(c->model().checking()) << row.what;
        EXPECT_EQ(c->model().note(), row.note) << row.what;
        EXPECT_EQ(c->isUp(), row.upAfter) << row.what;
        EXPECT_FALSE(g.log.contains("wrong curtain password")) << row.what;
    }
}

TEST_F(CurtainTest, PromptWatch) {
    setPrompt(false);
    curtain->raise();
    changes = 0;
    f.advanceSeconds(15);
    EXPECT_FALSE(curtain->model().promptSince());
    setPrompt(true);
    f.advanceSeconds(15);
    ASSERT_TRUE(curtain->model().promptSince());
    EXPECT_EQ(curtain->model().promptSince()->time_since_epoch().count(), f.clock.wallMs());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(logged("a system prompt is waiting under the curtain (gcr-prompter)"), 1);
    // The same prompt: a line again only 600 s after the last one.
    f.advanceSeconds(585);
    EXPECT_EQ(f.log.lines().size(), 1u);
    f.advanceSeconds(15);
    EXPECT_EQ(logged("a system prompt has been waiting under the curtain for 10 min (gcr-prompter)"), 1);
    // Another set of prompts: a line at once.
    f.windows.windows->push_back({8, "lxpolkit", "Lxpolkit", OrbenvaileHelperKit::InputGeometry::Rect{0, 0, 300, 100}, {}});
    f.advanceSeconds(15);
    EXPECT_EQ(logged("a system prompt has been waiting under the curtain for 10 min (gcr-prompter, lxpolkit)"), 1);
    EXPECT_EQ(changes, 1);
    setPrompt(false);
    f.advanceSeconds(15);
    EXPECT_EQ(logged("the system prompt under the curtain is gone"), 1);
    EXPECT_FALSE(curtain->model().promptSince());
    EXPECT_EQ(changes, 2);
    // An unreadable list counts as no prompt.
    setPrompt(true);
    f.advanceSeconds(15);
    f.windows.windows.reset();
    f.advanceSeconds(15);
    EXPECT_FALSE(curtain->model().promptSince());
    EXPECT_EQ(logged("the system prompt under the curtain is gone"), 2);
}

TEST_F(CurtainTest, OneLookAtATime) {
    curtain->raise();
    curtain->lookForPrompts();
    curtain->lookForPrompts();  // skipped: the first is still under way
    f.clock.runPending();
    EXPECT_EQ(f.windows.reads, 1);
    curtain->lookForPrompts();
    f.clock.runPending();
    EXPECT_EQ(f.windows.reads, 2);
}

// Counts the pictures the covers ask for, and what the model held at each.
struct CountingDrawing final : CurtainDrawing {
    control::CoverPicture draw(const CurtainModel& model, std::int64_t wallMs, int, int) override {
        typed.push_back(model.typed());
        at.push_back(wallMs);
        notes.push_back(model.note());
        return {};
    }
    std::vector<std::size_t> typed;
    std::vector<std::int64_t> at;
    std::vector<std::string> notes;
};

TEST(CurtainDrawingTest, CoversAreDrawnOnEachChangeAndAtEachMinute) {
    testing::control::FakeControlPlatform f;  // its wall clock starts 20 s into a minute
    CountingDrawing drawing;
    auto platform = f.platform();
    platform.curtainDrawing = &drawing;
    auto curtain = std::make_shared<Curtain>(platform);
    std::optional<bool> answer;
    curtain->checkPassword = [&](const std::string&, Curtain::PasswordReply reply) {
        f.main->post([&answer, reply] { reply(answer); });
    };
    f.covers.monitors = 2;
    curtain->model().setTyped(3);  // down: nothing is drawn
    curtain->model().setTyped(0);
    f.clock.runPending();
    EXPECT_EQ(f.covers.draws, 0);
    ASSERT_EQ(curtain->raise(), std::nullopt);
    EXPECT_EQ(f.covers.draws, 2);  // each cover as it is made

    // The clock turns at the start of each minute with no write to the model.
    f.advanceSeconds(39.9);
    EXPECT_EQ(f.covers.draws, 2);
    f.advanceSeconds(0.1);
    EXPECT_EQ(f.covers.draws, 4);
    EXPECT_EQ(drawing.at.back() % 60'000, 0);
    f.advanceSeconds(60);
    EXPECT_EQ(f.covers.draws, 6);

    // A key writes several fields of the model; the covers are drawn once for it.
    f.shield.type(letter, "a");
    f.clock.runPending();
    EXPECT_EQ(f.covers.draws, 8);
    EXPECT_EQ(drawing.typed.back(), 1u);

    // While the password is checked the spinner turns; it stops with the answer.
    answer = false;
    f.shield.type(returnKey, "\r");
    f.clock.runPending();
    const int before = f.covers.draws;
    f.advanceSeconds(1);
    EXPECT_GE(f.covers.draws - before, 2 * 7);
    f.advanceSeconds(1);
    ASSERT_EQ(curtain->model().note(), Curtain::wrongPassword);
    const int answered = f.covers.draws;
    f.advanceSeconds(1);
    EXPECT_EQ(f.covers.draws, answered);

    // Down: no more pictures, neither for the clock nor for the model.
    curtain->lower();
    const int lowered = f.covers.draws;
    curtain->model().setCapsLock(true);
    f.advanceSeconds(180);
    EXPECT_EQ(f.covers.draws, lowered);
    curtain.reset();
    EXPECT_FALSE(f.covers.content);  // the covers no longer call into the curtain
}

// What the covers show after a wrong password, as the seconds pass: the spinner until 2 s, then
// the line, still there at 4.5 and 6.5 s and at the next minute, whatever modifier is pressed.
TEST(CurtainDrawingTest, AWrongPasswordsLineStaysOnTheCovers) {
    testing::control::FakeControlPlatform f;
    CountingDrawing drawing;
    auto platform = f.platform();
    platform.curtainDrawing = &drawing;
    auto curtain = std::make_shared<Curtain>(platform);
    // The answer comes later, from another queue, as the facade's does.
    curtain->checkPassword = [&](const std::string&, Curtain::PasswordReply reply) {
        f.utility->post([reply] { reply(false); });
    };
    ASSERT_EQ(curtain->raise(), std::nullopt);
    f.shield.type(letter, "nope");
    f.shield.type(returnKey, "\r");
    f.clock.runPending();
    const auto shownAt = [&](double s) {
        f.advanceSeconds(s - f.uptime() + 1);  // the fake clock starts at 1 s
        return drawing.notes.back();
    };
    EXPECT_EQ(shownAt(1.9), "");
    EXPECT_EQ(shownAt(2.0), Curtain::wrongPassword);
    f.shield.modifiers(true, false);
    EXPECT_EQ(shownAt(4.5), Curtain::wrongPassword);
    f.shield.modifiers(false, true);
    EXPECT_EQ(shownAt(6.5), Curtain::wrongPassword);
    const auto drawn = drawing.notes.size();
    EXPECT_EQ(shownAt(60), Curtain::wrongPassword);
    EXPECT_GT(drawing.notes.size(), drawn);  // the clock turned, the line stayed
}

TEST(CurtainDrawingTest, NextDrawingIsAtTheMinuteOrSoonerWhileChecking) {
    struct Row {
        std::int64_t wallMs;
        bool checking;
        dispatch::Micros want;
    };
    const Row rows[] = {
        {1'700'000'000'000, false, 40'000'000},  // 20 s into the minute
        {1'700'000'040'000, false, 60'000'000},  // on the minute: the next one
        {1'700'000'039'999, false, 1'000},
        {1'700'000'000'000, true, Curtain::spinnerStepUs},
        {1'700'000'039'950, true, 50'000},  // the minute comes first
        {-1, false, 1'000},                    // before 1970 still counts to the minute
    };
    for (const auto& r : rows) EXPECT_EQ(Curtain::untilRedraw(r.wallMs, r.checking), r.want) << r.wallMs;
}

}  // namespace
}  // namespace Orbenvaile
