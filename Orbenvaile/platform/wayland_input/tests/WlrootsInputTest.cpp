#include <gtest/gtest.h>

#include <chrono>

#include "Orbenvaile/platform/wayland_input/WaylandInput.hpp"
#include "OrbenvaileHelperAPI/InputModifiers.hpp"
#include "dispatch/Log.hpp"
#include "dispatch/ManualClock.hpp"
#include "testing/wayland/WaylandSeat.hpp"

namespace Orbenvaile::wayland {
namespace {

using namespace std::chrono_literals;
using OrbenvaileWaylandTesting::ChildProcess;
using OrbenvaileWaylandTesting::WaylandSeat;
using Action = control::InputPoster::MouseAction;
using Button = control::InputPoster::Button;
namespace M = OrbenvaileHelperAPI::InputModifiers;

class WlrootsInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        seat = WaylandSeat::start({}, why);
        if (!seat) GTEST_SKIP() << why;
        poster = std::make_unique<WlrootsInputPoster>(seat->waylandSocket());
        ASSERT_TRUE(poster->usable()) << "sway offers the virtual pointer and keyboard";
        // The seat has devices once the poster made its virtual ones: the client binds them.
        probe = seat->startProbe(why);
        ASSERT_TRUE(probe) << why;
        ASSERT_TRUE(probe->waitForLine("keyboard", 10s));
        ASSERT_TRUE(probe->waitForLine("configure 1280 720", 10s));
        // A move made before the client bound its pointer reaches nobody: move until one arrives.
        const auto pointerIn = [](const std::string& l) { return l.rfind("enter ", 0) == 0 || l.rfind("motion ", 0) == 0; };
        bool in = false;
        for (int i = 0; i < 10 && !in; ++i) {
            poster->mouse(Action::moved, Button::left, {1279, 719 - double(i)}, 0, 0);
            poster->sync();
            in = probe->waitFor(pointerIn, 1s);
        }
        ASSERT_TRUE(in) << "the pointer never reached the client";
        consumed = probe->lines().size();
    }

    // Waits until `expected` arrived in this order, after what earlier calls matched.
    ::testing::AssertionResult arrives(const std::vector<std::string>& expected) {
        std::size_t next = 0;
        const auto last = probe->waitFrom(
            consumed,
            [&](const std::string& line) {
                if (next < expected.size() && line == expected[next]) ++next;
                return next == expected.size();
            },
            5s);
        if (last) {
            consumed = *last + 1;
            return ::testing::AssertionSuccess();
        }
        std::string got;
        const auto lines = probe->lines();
        for (std::size_t i = consumed; i < lines.size(); ++i) got += "\n  " + lines[i];
        return ::testing::AssertionFailure() << "missing \"" << expected[next] << "\"; the client got:" << got;
    }

    std::unique_ptr<WaylandSeat> seat;
    std::unique_ptr<WlrootsInputPoster> poster;
    std::unique_ptr<ChildProcess> probe;
    std::size_t consumed = 0;
};

TEST_F(WlrootsInputTest, MovesClicksAndDragsLandWhereSent) {
    poster->mouse(Action::moved, Button::left, {640, 360}, 0, 0);
    poster->sync();
    EXPECT_TRUE(arrives({"motion 640.0 360.0"}));

    poster->mouse(Action::down, Button::left, {100, 200}, 1, 0);
    poster->mouse(Action::up, Button::left, {100, 200}, 1, 0);
    poster->mouse(Action::down, Button::right, {50, 60}, 1, 0);
    poster->mouse(Action::up, Button::right, {50, 60}, 1, 0);
    poster->mouse(Action::down, Button::left, {10, 10}, 1, 0);
    poster->mouse(Action::dragged, Button::left, {400, 300}, 1, 0);
    poster->mouse(Action::up, Button::left, {400, 300}, 1, 0);
    poster->sync();
    EXPECT_TRUE(arrives({"motion 100.0 200.0", "button 272 pressed", "button 272 released", "motion 50.0 60.0",
                         "button 273 pressed", "button 273 released", "motion 10.0 10.0", "button 272 pressed",
                         "motion 400.0 300.0", "button 272 released"}));
}

TEST_F(WlrootsInputTest, AClickWithCommandHeldPressesSuperAroundIt) {
    poster->mouse(Action::down, Button::left, {20, 20}, 1, M::command);
    poster->mouse(Action::up, Button::left, {20, 20}, 1, M::command);
    poster->sync();
    EXPECT_TRUE(arrives({"key 125 pressed", "button 272 pressed", "key 125 released", "key 125 pressed",
                         "button 272 released", "key 125 released"}));
}

TEST_F(WlrootsInputTest, ScrollGoesOutInWheelClicksCarryingTheRest) {
    poster->scroll({300, 300}, 25, 0, 0);  // two clicks up, 5 carried
    poster->scroll({300, 300}, 5, 0, 0);   // the carried 5 make one more
    poster->scroll({300, 300}, 0, -20, 0); // two clicks right
    poster->sync();
    EXPECT_TRUE(arrives({"discrete 0 -2", "discrete 0 -1", "discrete 1 2"}));
}

struct KeyCase {
    const char* name;
    std::uint16_t macCode;
    std::uint64_t flags;
    std::vector<std::string> expected;
};

TEST_F(WlrootsInputTest, KeysArriveByEvdevCodeWithTheirModifiers) {
    const KeyCase cases[] = {
        {"a", 0, 0, {"key 30 pressed", "text a", "key 30 released"}},
        {"shift a", 0, M::shift, {"key 42 pressed", "modifiers 1 0 0 0", "key 30 pressed", "text A", "key 42 released"}},
        {"return", 36, 0, {"key 28 pressed", "key 28 released"}},
        {"left arrow", 123, 0, {"key 105 pressed", "key 105 released"}},
        {"1", 18, 0, {"key 2 pressed", "text 1", "key 2 released"}},
        {"escape", 53, 0, {"key 1 pressed", "key 1 released"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        poster->key(c.macCode, true, false, c.flags);
        poster->key(c.macCode, false, false, c.flags);
        poster->sync();
        EXPECT_TRUE(arrives(c.expected));
    }
}

TEST_F(WlrootsInputTest, TextTypesCharactersTheKeymapLacksAndPutsTheKeymapBack) {
    poster->text("Hi é€!");
    poster->sync();
    EXPECT_TRUE(arrives({"text H", "text i", "text  ", "text é", "text €", "text !"}));
    poster->key(0, true, false, 0);
    poster->key(0, false, false, 0);
    poster->sync();
    EXPECT_TRUE(arrives({"key 30 pressed", "text a"}));
}

// On this session the person's press and a posted one reach the program alike: the control
// platform notes where its posted input left the pointer and which buttons it holds, for the
// consent buttons to ask. What it posts still lands.
TEST_F(WlrootsInputTest, ThePlatformNotesWherePostedInputLeftThePointerAndWhatItHolds) {
    dispatch::ManualClock clock;
    auto main = clock.makeExecutor(dispatch::QueueName::fromLabel("main"));
    auto utility = clock.makeExecutor(dispatch::QueueName::fromLabel("utility"));
    OrbenvaileEngine::platform::UserDefaults defaults;
    dispatch::RecordingLogSink log;
    PostedPointer::Time now{};
    auto posted = std::make_shared<PostedPointer>([&now] { return now; });
    WaylandControlPlatform platform(*main, *utility, clock, defaults, log, nullptr, posted, "0", seat->waylandSocket());
    ASSERT_EQ(platform.inputBackEnd(), "wlroots");
    control::InputPoster& input = platform.platform().poster;
    EXPECT_FALSE(posted->claims(320, 200)) << "nothing posted yet";

    input.mouse(Action::moved, Button::left, {320, 200}, 0, 0);
    EXPECT_TRUE(posted->claims(320, 200)) << "the pointer stands where a controller put it";
    EXPECT_FALSE(posted->claims(325, 200)) << "a place the person moved to";
    input.mouse(Action::down, Button::left, {400, 300}, 1, 0);
    EXPECT_TRUE(posted->claims(10, 10)) << "while a controller holds a button, any press may be theirs";
    input.mouse(Action::up, Button::left, {400, 300}, 1, 0);
    EXPECT_TRUE(posted->claims(10, 10)) << "a click let go may still be on its way";
    now += PostedPointer::onItsWay;
    EXPECT_FALSE(posted->claims(10, 10));
    EXPECT_TRUE(posted->claims(400, 300));
    input.scroll({600, 500}, 10, 0, 0);
    EXPECT_FALSE(posted->claims(400, 300));
    EXPECT_TRUE(posted->claims(600, 500));
    input.key(0, true, false, 0);
    EXPECT_TRUE(posted->claimsKey()) << "a controller's key is down";
    input.key(0, false, false, 0);
    EXPECT_TRUE(posted->claimsKey()) << "a controller's key let go may still be on its way";
    now += PostedPointer::onItsWay;
    EXPECT_FALSE(posted->claimsKey());
    input.text("b");
    EXPECT_TRUE(posted->claimsKey()) << "keys typed as text are posted keys too";
    now += PostedPointer::onItsWay;
    EXPECT_FALSE(posted->claimsKey());
    EXPECT_TRUE(posted->claims(600, 500)) << "keys leave the pointer where it was";
    EXPECT_TRUE(arrives({"button 272 pressed", "button 272 released", "discrete 0 -1", "key 30 pressed", "text b"}))
        << "the posted input reached the compositor";
}

TEST(WlrootsInputPosterTest, WithoutACompositorItIsUnusableAndPostsNothing) {
    WlrootsInputPoster poster("/nonexistent/wayland-0");
    EXPECT_FALSE(poster.usable());
    EXPECT_FALSE(WlrootsInputPoster::offeredBy("/nonexistent/wayland-0"));
    poster.mouse(Action::down, Button::left, {1, 1}, 1, 0);
    poster.key(0, true, false, 0);
    poster.text("x");
    poster.sync();
}

}  // namespace
}  // namespace Orbenvaile::wayland
