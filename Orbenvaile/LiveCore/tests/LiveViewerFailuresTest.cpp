// A request to see a screen that cannot get through: whatever the cause, it ends in its time and
// says why where the person asked (the popover's failure for a team member's Mac, the window for
// one's own).
#include <algorithm>

#include "ViewerFixture.hpp"

namespace Orbenvaile::live {
namespace {

namespace E = OrbenvaileEngine;

constexpr dispatch::Micros s = 1'000'000;
const std::string noPath = "directly: no answer on this network; through the relay server: ";
const std::string unknown = "the relay server does not know this Mac: it is not sharing, or not reachable that way";
// The same verdict as the person here reads it: about the host.
const std::string unknownThere = "the relay server does not know that Mac: it is not sharing, or not reachable that way";

struct Step {
    dispatch::Micros at;  // after the request
    E::ViewerEvent event;
};

struct Cause {
    const char* name;
    std::vector<Step> script;
    dispatch::Micros endsAt;  // after the request
    std::string reason;       // as shown after the name
    CloseKind kind;           // how the own computer's window takes it
};

std::vector<Cause> causes() {
    using ViewerState = E::ViewerState;
    auto state = [](ViewerState st) { return E::ViewerEvent{E::ViewerEvent::state{std::move(st)}}; };
    auto closed = [&](std::string r, E::CloseKind k) { return state({ViewerState::closed{std::move(r), k}}); };
    auto asked = [&](std::int64_t seconds) { return state({ViewerState::waitingForApproval{seconds}}); };
    return {
        {"no direct path, and the relay does not know the host",
         {{2 * s, closed(noPath + unknown, E::CloseKind::hostUnknown)}},
         2 * s,
         noPath + unknownThere,
         CloseKind::hostUnknown},
        {"no direct path, and the relay is down",
         {{2 * s, closed(noPath + "cannot reach the other side: connection refused", E::CloseKind::noPath)}},
         2 * s,
         noPath + "cannot reach the other side: connection refused",
         CloseKind::noPath},
        {"the relay never answers, or the host never joins it",
         {},
         35 * s,
         LiveViewing::noAnswer,
         CloseKind::unreachable},
        {"the host asks its person, who does not answer: its refusal comes",
         {{10 * s, asked(30)}, {40 * s, closed("nobody at the host answered", E::CloseKind::noAnswer)}},
         40 * s,
         "nobody at the host answered",
         CloseKind::noAnswer},
        {"the host asks its person, then is gone",
         {{10 * s, asked(30)}},
         45 * s,
         "nobody at the host answered",
         CloseKind::noAnswer},
        {"the host asks early: the request's own time still holds",
         {{1 * s, asked(3)}},
         35 * s,
         "nobody at the host answered",
         CloseKind::noAnswer},
        {"a host's answer time is believed up to a limit",
         {{1 * s, asked(1'000'000'000'000)}},
         306 * s,
         "nobody at the host answered",
         CloseKind::noAnswer},
    };
}

struct LiveViewerFailuresTest : ViewerFixture {
    // Plays `cause` on a fresh request for `id` and checks nothing ends before its time.
    std::unique_ptr<LiveViewing> play(const std::string& id, const Cause& cause) {
        emitted.clear();
        auto side = make();
        EXPECT_FALSE(view(*side, id));
        const dispatch::Micros start = clock.nowUs();
        auto asking = [&] { return side->viewers.count(id) && !side->viewers.at(id)->ended; };
        for (const auto& step : cause.script) {
            if (step.at >= cause.endsAt) continue;
            clock.advanceTo(start + step.at);
            EXPECT_TRUE(asking()) << "ended before " << step.at;
            deliver(*side, id, step.event);
        }
        clock.advanceTo(start + cause.endsAt - 1);
        EXPECT_TRUE(asking()) << "still asking just before its time";
        EXPECT_FALSE(engines.last->stopped);
        clock.advanceTo(start + cause.endsAt);
        for (const auto& step : cause.script) {
            if (step.at == cause.endsAt) deliver(*side, id, step.event);
        }
        EXPECT_FALSE(asking());
        EXPECT_TRUE(engines.last->stopped) << "its engine is stopped";
        return side;
    }
};

TEST_F(LiveViewerFailuresTest, ATeamMembersScreenThatCannotBeReachedEndsInTimeAndSaysWhyInThePopover) {
    for (const auto& cause : causes()) {
        SCOPED_TRACE(cause.name);
        auto side = play("mac-team", cause);
        EXPECT_TRUE(side->viewers.empty());
        EXPECT_FALSE(side->pendingScreenRequest);
        // "Asking for their screen…" goes, and the failure names the person and the cause.
        EXPECT_EQ(emitted,
                  (std::vector<CoreEvent>{events::ScreenRequestPending{std::string("mac-team")},
                                          events::ScreenRequestPending{std::nullopt},
                                          events::Failure{"Ann: " + cause.reason}, events::ViewerEnded{"mac-team"}}));
        // A new request starts afresh.
        EXPECT_FALSE(view(*side, "mac-team"));
        EXPECT_EQ(side->pendingScreenRequest, "mac-team");
    }
}

TEST_F(LiveViewerFailuresTest, OwnComputersWindowSaysWhyAndStaysUntilClosed) {
    for (const auto& cause : causes()) {
        SCOPED_TRACE(cause.name);
        auto side = play("mac-own", cause);
        ASSERT_EQ(side->viewers.count("mac-own"), 1u);
        EXPECT_TRUE(side->viewers.at("mac-own")->ended);
        const auto last = lastSnapshot();
        ASSERT_TRUE(last);
        EXPECT_EQ(last->closed, (SessionClose{cause.kind, cause.reason, true}));
        EXPECT_FALSE(last->connected);
        // What the stopped engine still says changes nothing.
        const auto count = emitted.size();
        deliver(*side, "mac-own", closed("stopped", E::CloseKind::stopped));
        EXPECT_EQ(emitted.size(), count);
        EXPECT_EQ(side->viewers.count("mac-own"), 1u);
    }
}

TEST_F(LiveViewerFailuresTest, NoTimeRunsWhileThePersonHereIsAskedForAPassword) {
    auto side = make();
    ASSERT_FALSE(view(*side, "mac-own"));
    const dispatch::Micros start = clock.nowUs();
    clock.advanceTo(start + 3 * s);
    deliver(*side, "mac-own", {E::ViewerEvent::passwordNeeded{false}});
    clock.advanceTo(start + 300 * s);
    EXPECT_FALSE(side->viewers.at("mac-own")->ended);
    EXPECT_FALSE(engines.last->stopped);
    // The password goes out: the other side has the request's time again.
    side->submitViewerPassword("mac-own", std::string("secret-password"));
    clock.advanceTo(start + 335 * s - 1);
    EXPECT_FALSE(side->viewers.at("mac-own")->ended);
    clock.advanceTo(start + 335 * s);
    EXPECT_TRUE(side->viewers.at("mac-own")->ended);
    EXPECT_EQ(lastSnapshot()->closed, (SessionClose{CloseKind::unreachable, LiveViewing::noAnswer, true}));
}

TEST_F(LiveViewerFailuresTest, AScreenThatStreamsHasNoTimeLimit) {
    auto side = make();
    ASSERT_FALSE(view(*side, "mac-team"));
    clock.advance(20 * s);
    deliver(*side, "mac-team", streaming());
    clock.advance(600 * s);
    EXPECT_FALSE(engines.last->stopped);
    EXPECT_EQ(side->viewers.count("mac-team"), 1u);
    EXPECT_TRUE(std::none_of(emitted.begin(), emitted.end(),
                             [](const CoreEvent& e) { return std::holds_alternative<events::Failure>(e); }));
}

}  // namespace
}  // namespace Orbenvaile::live
