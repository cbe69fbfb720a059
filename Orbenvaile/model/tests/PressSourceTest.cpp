// The consent guard and, where the display cannot tell a posted press from the person's (Wayland),
// the record of what was posted for controllers.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "Orbenvaile/model/PressSource.hpp"

namespace Orbenvaile {
namespace {

struct Source final : PressSource {
    bool injected = false, followsRemote = false;
    bool currentPressIsInjected() override { return injected; }
    bool currentPressFollowsRemotePointer() override { return followsRemote; }
};

TEST(PressSource, OnlyAPressNeitherInjectedNorWhereAControllerLeftThePointerConsents) {
    Source s;
    EXPECT_TRUE(consentPressAccepted(&s));
    s.injected = true;
    EXPECT_FALSE(consentPressAccepted(&s));
    s.injected = false;
    s.followsRemote = true;
    EXPECT_FALSE(consentPressAccepted(&s));
    EXPECT_TRUE(consentPressAccepted(nullptr)) << "a view on its own";
}

// A key on a button a controller's input focused does not consent either; each refusal says its
// own reason, the injected one first.
TEST(PressSource, AKeyWhereAControllerPutTheFocusDoesNotConsentAndEachRefusalSaysWhy) {
    struct Focused final : PressSource {
        bool injected = false, pointer = false, focus = true;
        bool currentPressIsInjected() override { return injected; }
        bool currentPressFollowsRemotePointer() override { return pointer; }
        bool currentPressFollowsRemoteFocus() override { return focus; }
    } s;
    EXPECT_FALSE(consentPressAccepted(&s));
    EXPECT_STREQ(refusedPressNotice(s), remoteFocusPressNotice);
    s.pointer = true;
    EXPECT_STREQ(refusedPressNotice(s), remotePointerPressNotice);
    s.injected = true;
    EXPECT_STREQ(refusedPressNotice(s), injectedPressNotice);
}

// A clock the test moves.
struct ManualClock {
    PostedPointer::Time at{};
    PostedPointer::Clock clock() {
        return [this] { return at; };
    }
    void advance(std::chrono::milliseconds by) { at += by; }
};

// At the last posted place the person's click may come without a look; while a posted button is
// down the press may be the controller's own.
TEST(PostedPointer, APressAtTheLastPostedPlaceIsParkedAndOneWithAPostedButtonDownPressed) {
    using Claim = PostedPointer::Claim;
    struct Case {
        const char* name;
        std::function<void(PostedPointer&, ManualClock&)> posted;
        double x, y;
        Claim claim;
    };
    const Case cases[] = {
        {"nothing posted", [](PostedPointer&, ManualClock&) {}, 300, 200, Claim::none},
        {"at the posted place", [](PostedPointer& p, ManualClock&) { p.movedTo(300, 200); }, 300, 200, Claim::parked},
        {"within the compositor's rounding", [](PostedPointer& p, ManualClock&) { p.movedTo(300.6, 199.4); }, 300, 200,
         Claim::parked},
        {"moved on by the person", [](PostedPointer& p, ManualClock&) { p.movedTo(300, 200); }, 303, 200, Claim::none},
        {"an earlier posted place",
         [](PostedPointer& p, ManualClock&) {
             p.movedTo(300, 200);
             p.movedTo(500, 400);
         },
         300, 200, Claim::none},
        {"elsewhere while a posted button is down",
         [](PostedPointer& p, ManualClock&) {
             p.movedTo(500, 400);
             p.button(1, true);
         },
         300, 200, Claim::pressed},
        {"elsewhere a moment after a posted click: its press may still be on its way",
         [](PostedPointer& p, ManualClock&) {
             p.movedTo(500, 400);
             p.button(1, true);
             p.button(1, false);
         },
         300, 200, Claim::pressed},
        {"elsewhere once the posted click has arrived",
         [](PostedPointer& p, ManualClock& t) {
             p.movedTo(500, 400);
             p.button(1, true);
             p.button(1, false);
             t.advance(PostedPointer::onItsWay);
         },
         300, 200, Claim::none},
        {"at the place of a posted click once it has arrived",
         [](PostedPointer& p, ManualClock& t) {
             p.movedTo(300, 200);
             p.button(1, true);
             p.button(1, false);
             t.advance(PostedPointer::onItsWay);
         },
         300, 200, Claim::parked},
        {"one of two posted buttons still down",
         [](PostedPointer& p, ManualClock&) {
             p.button(1, true);
             p.button(3, true);
             p.button(1, false);
         },
         300, 200, Claim::pressed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock t;
        PostedPointer p(t.clock());
        c.posted(p, t);
        EXPECT_EQ(p.pointerClaim(c.x, c.y), c.claim);
        EXPECT_EQ(p.claims(c.x, c.y), c.claim != Claim::none);
    }
}

// A controller's posted key reaches the program while the controller still holds it, or a moment
// after it was posted up; the person's key then cannot be told from it.
TEST(PostedPointer, AKeyPressIsClaimedWhileAPostedKeyIsDownOrOnItsWay) {
    ManualClock t;
    PostedPointer p(t.clock());
    EXPECT_FALSE(p.claimsKey()) << "nothing posted";
    p.key(49, true);
    EXPECT_TRUE(p.claimsKey()) << "a posted key held";
    p.key(56, true);
    p.key(49, false);
    EXPECT_TRUE(p.claimsKey()) << "one of two posted keys still held";
    p.key(56, false);
    EXPECT_TRUE(p.claimsKey()) << "let go a moment ago: its press may still be on its way";
    t.advance(PostedPointer::onItsWay);
    EXPECT_FALSE(p.claimsKey()) << "every posted key let go and arrived";
    p.button(1, true);
    p.movedTo(300, 200);
    EXPECT_FALSE(p.claimsKey()) << "pointer input leaves keys alone";
}

// Each key event the program gets, as the press source asks about it: a posted key's press is the
// controller's, and so are its repeats and its release (a focused button acts on Space's release,
// when the posted key is long up); a person's key once the controller's is up and arrived counts.
TEST(PostedPointer, AKeyTakenAsTheControllersStaysTheirsThroughItsRepeatsAndRelease) {
    using namespace std::chrono_literals;
    constexpr std::uint32_t space = 65, tab = 23;
    struct Step {
        enum Kind { post, typed, wait, press, repeat, release } kind;
        std::uint32_t key = space;  // posted: the control service's code; events: the program's
        bool down = true;           // posted keys
        std::uint64_t time = 0;     // events
        bool claimed = false;       // events: the answer due
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"a posted tap of Space: press and release arrive while it is held",
         {{Step::post, 49},
          {Step::press, space, true, 1, true},
          {Step::post, 49, false},
          {Step::wait},
          {Step::release, space, true, 2, true}}},
        {"a quick tap: the press arrives after the posted key is up",
         {{Step::post, 49},
          {Step::post, 49, false},
          {Step::press, space, true, 1, true},
          {Step::wait},
          {Step::release, space, true, 2, true}}},
        {"a posted key held down repeats",
         {{Step::post, 49},
          {Step::press, space, true, 1, true},
          {Step::wait},
          {Step::repeat, space, true, 2, true},
          {Step::post, 49, false},
          {Step::wait},
          {Step::repeat, space, true, 3, true},
          {Step::release, space, true, 4, true}}},
        {"the release handed on to the widget again gets the same answer",
         {{Step::post, 49},
          {Step::press, space, true, 1, true},
          {Step::post, 49, false},
          {Step::wait},
          {Step::release, space, true, 2, true},
          {Step::release, space, true, 2, true}}},
        {"the person's key once the controller's is up and arrived",
         {{Step::post, 48},
          {Step::press, tab, true, 1, true},
          {Step::post, 48, false},
          {Step::release, tab, true, 2, true},
          {Step::wait},
          {Step::press, space, true, 3, false},
          {Step::release, space, true, 4, false}}},
        {"the person's Space pressed again after a controller's Space whose release went elsewhere",
         {{Step::post, 49},
          {Step::press, space, true, 1, true},
          {Step::post, 49, false},
          {Step::wait},
          {Step::press, space, true, 2, false},
          {Step::release, space, true, 3, false}}},
        {"the person's key pressed before a posted key went down is theirs through its release",
         {{Step::press, space, true, 1, false}, {Step::post, 49}, {Step::release, space, true, 2, false}}},
        {"a key while the person's other key is down and nothing is posted",
         {{Step::press, tab, true, 1, false},
          {Step::press, space, true, 2, false},
          {Step::release, space, true, 3, false}}},
        {"keys the program typed as text",
         {{Step::typed}, {Step::press, space, true, 1, true}, {Step::release, space, true, 2, true}}},
        {"a key once typed text has arrived",
         {{Step::typed}, {Step::wait}, {Step::press, space, true, 1, false}, {Step::release, space, true, 2, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock t;
        PostedPointer p(t.clock());
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto& s = c.steps[i];
            switch (s.kind) {
                case Step::post:
                    p.key(static_cast<int>(s.key), s.down);
                    break;
                case Step::typed:
                    p.key(PostedPointer::textKeys, true);
                    p.key(PostedPointer::textKeys, false);
                    break;
                case Step::wait:
                    t.advance(PostedPointer::onItsWay + 1ms);
                    break;
                case Step::press:
                case Step::repeat:
                case Step::release:
                    EXPECT_EQ(p.claimsKeyEvent(s.key, s.kind != Step::release, s.kind == Step::repeat, s.time),
                              s.claimed)
                        << "step " << i;
                    break;
            }
        }
    }
}

// Where the display gives no desktop position, a press may be the controller's until the program
// sees the pointer move after the posted moves have had time to arrive, and while a posted button
// is down.
TEST(PostedPointer, WithoutADesktopPositionAPressIsClaimedUntilThePersonMovesThePointer) {
    using Claim = PostedPointer::Claim;
    struct Case {
        const char* name;
        bool move;                // posted input moved the pointer at 0
        bool buttonDown;          // and holds a button down
        std::optional<int> seen;  // the program last saw the pointer move at this many ms
        PostedPointer::Claim claim;
        bool clicked = false;  // and posted a click (down and up) just now
    };
    const Case cases[] = {
        {"nothing posted, the pointer never moved", false, false, std::nullopt, Claim::none},
        {"nothing posted, the person moved", false, false, 5, Claim::none},
        {"posted moves, no motion seen since", true, false, std::nullopt, Claim::parked},
        {"posted moves, the posted motion arriving", true, false, 20, Claim::parked},
        {"posted moves, the person moved after they arrived", true, false, 1100, Claim::none},
        {"a posted button is down however the pointer moved", true, true, 5000, Claim::pressed},
        {"a posted click let go a moment ago", true, false, std::nullopt, Claim::pressed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock t;
        PostedPointer p(t.clock());
        if (c.move) p.movedTo(10, 10);
        if (c.buttonDown || c.clicked) p.button(1, true);
        if (c.clicked) p.button(1, false);
        std::optional<PostedPointer::Time> seen;
        if (c.seen) seen = t.at + std::chrono::milliseconds(*c.seen);
        EXPECT_EQ(p.unplacedClaim(seen), c.claim);
    }
}

// The person may move the pointer right after posted moves, before those could all have arrived:
// where the poster stamps its events with the time it posted them, a motion made after that is
// the person's, however soon it comes.
TEST(PostedPointer, AMotionMadeAfterPostedMovesThatCarryTheirOwnTimeIsThePersons) {
    using Claim = PostedPointer::Claim;
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        bool stamped;             // the poster stamped the moves, and its post returned at 2 ms
        int seen;                 // the program saw the last motion at this many ms
        std::optional<int> made;  // which its event says was made at this many ms
        Claim claim;
    };
    const Case cases[] = {
        {"the posted motion arriving", true, 20, 1, Claim::parked},
        {"the posted motion arriving, made as the post returned", true, 20, 2, Claim::parked},
        {"the person's motion right after", true, 20, 3, Claim::none},
        {"the person's motion right after, seen late", true, 900, 3, Claim::none},
        {"a motion of unknown time right after", true, 20, std::nullopt, Claim::parked},
        {"the person's motion right after moves posted without stamps", false, 20, 3, Claim::parked},
        {"a motion right after moves without stamps, once they had time to arrive", false, 1100, 3, Claim::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock t;
        PostedPointer p(t.clock());
        p.movedTo(10, 10);
        t.at += milliseconds(2);
        if (c.stamped) p.moveStamped();
        std::optional<PostedPointer::Time> made;
        if (c.made) made = t.at + milliseconds(*c.made - 2);
        EXPECT_EQ(p.unplacedClaim(t.at + milliseconds(c.seen - 2), made), c.claim);
    }
    // A later move without its stamp yet claims again.
    ManualClock t;
    PostedPointer p(t.clock());
    p.movedTo(10, 10);
    p.moveStamped();
    t.at += milliseconds(5);
    p.movedTo(20, 20);
    EXPECT_EQ(p.unplacedClaim(t.at + milliseconds(10), t.at + milliseconds(1)), Claim::parked);
}

}  // namespace
}  // namespace Orbenvaile
