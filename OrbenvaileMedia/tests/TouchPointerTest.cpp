#include <gtest/gtest.h>

#include "InputPrinting.hpp"
#include "OrbenvaileMedia/TouchPointer.hpp"

namespace OrbenvaileMedia {
namespace {

using B = InputEvent::Button;
using Mode = TouchPointer::Mode;
using Pt = TouchPointer::Point;

std::int64_t clicksOfDown(const TouchPointer::Events& events) {
    for (const auto& e : events)
        if (e.pointer() && e.pointer()->phase == InputEvent::PointerPhase::down) return e.pointer()->clicks;
    return 0;
}

TEST(TouchPointer, ClickCounts) {
    // Picture 1000 x 1000: 0.01 is 10 pixels, 0.025 is 25.
    const struct {
        const char* name;
        Mode mode;
        double width, height;
        std::vector<std::tuple<bool, Pt, double>> taps;  // secondary?, point, time
        std::vector<std::int64_t> clicks;
    } cases[] = {
        {"1, 2, 3, then 1", Mode::direct, 1000, 1000,
         {{false, {0.5, 0.5}, 0}, {false, {0.51, 0.5}, 0.3}, {false, {0.5, 0.5}, 0.6}, {false, {0.5, 0.5}, 0.9}},
         {1, 2, 3, 1}},
        {"too slow", Mode::direct, 1000, 1000, {{false, {0.5, 0.5}, 0}, {false, {0.5, 0.5}, 0.5}}, {1, 1}},
        {"too far", Mode::direct, 1000, 1000, {{false, {0.5, 0.5}, 0}, {false, {0.525, 0.5}, 0.1}}, {1, 1}},
        {"left then secondary", Mode::direct, 1000, 1000, {{false, {0.5, 0.5}, 0}, {true, {0.5, 0.5}, 0.1}}, {1, 1}},
        {"unset size counts as 1000", Mode::direct, 0, 0, {{false, {0.5, 0.5}, 0}, {false, {0.515, 0.5}, 0.1}},
         {1, 2}},
        {"at 0.4 s exactly", Mode::direct, 1000, 1000, {{false, {0.5, 0.5}, 1.0}, {false, {0.5, 0.5}, 1.4}}, {1, 2}},
        {"trackpad clicks where the pointer is", Mode::trackpad, 1000, 1000,
         {{false, {0.1, 0.1}, 0}, {false, {0.9, 0.9}, 0.1}}, {1, 2}},
    };
    for (const auto& c : cases) {
        TouchPointer touch(c.mode);
        touch.pictureSize = {c.width, c.height};
        std::vector<std::int64_t> clicks;
        for (const auto& [secondary, point, time] : c.taps)
            clicks.push_back(clicksOfDown(secondary ? touch.secondaryTap(point, time) : touch.tap(point, time)));
        EXPECT_EQ(clicks, c.clicks) << c.name;
    }
}

TEST(TouchPointer, TapEvents) {
    TouchPointer touch(Mode::direct);
    touch.modifiers = 0x100000;
    EXPECT_TRUE(touch.tap(std::nullopt, 0).empty());
    EXPECT_EQ(touch.tap(Pt{1.5, -1}, 0),
              (TouchPointer::Events{InputEvent::Pointer{InputEvent::PointerPhase::move, std::nullopt, 1, 0, 1, 0x100000},
                                    InputEvent::Pointer{InputEvent::PointerPhase::down, B::left, 1, 0, 1, 0x100000},
                                    InputEvent::Pointer{InputEvent::PointerPhase::up, B::left, 1, 0, 1, 0x100000}}));
    TouchPointer pad(Mode::trackpad);
    auto events = pad.tap(std::nullopt, 0);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].pointer()->x, 0.5);
}

TEST(TouchPointer, TrackpadGains) {
    TouchPointer touch(Mode::trackpad);
    EXPECT_TRUE(touch.moved(3, 4, std::nullopt).empty());  // no picture size yet
    touch.pictureSize = {1000, 500};
    touch.moved(3, 4, std::nullopt);
    EXPECT_NEAR(touch.position().x, 0.5036, 1e-12);
    EXPECT_NEAR(touch.position().y, 0.5096, 1e-12);
    TouchPointer capped(Mode::trackpad);
    capped.pictureSize = {1000, 500};
    capped.moved(60, 80, std::nullopt);
    EXPECT_NEAR(capped.position().x, 0.68, 1e-12);
    EXPECT_NEAR(capped.position().y, 0.98, 1e-12);
    auto events = capped.moved(60, 80, std::nullopt);
    EXPECT_NEAR(capped.position().x, 0.86, 1e-12);
    EXPECT_EQ(capped.position().y, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].pointer()->button, std::nullopt);
    capped.speed = 2;
    capped.moved(-3, -4, std::nullopt);
    EXPECT_NEAR(capped.position().x, 0.86 - 2 * 1.2 * 3 / 1000, 1e-12);
}

TEST(TouchPointer, HoldsSlidesAndButtons) {
    TouchPointer touch(Mode::direct);
    EXPECT_EQ(touch.slideBegan(Pt{0.2, 0.2}).size(), 2u);
    EXPECT_EQ(touch.heldButton(), B::left);
    EXPECT_TRUE(touch.tap(Pt{0.3, 0.3}, 0).empty());     // taps do nothing while held
    EXPECT_TRUE(touch.holdBegan(Pt{0.3, 0.3}).empty());
    auto drag = touch.moved(0, 0, Pt{0.4, 0.4});
    ASSERT_EQ(drag.size(), 1u);
    EXPECT_EQ(drag[0].pointer()->button, B::left);
    EXPECT_TRUE(touch.button(B::right, false, Pt{0.5, 0.5}, 0).empty());  // not the held one
    EXPECT_EQ(touch.heldButton(), B::left);
    // A mode change releases the held button first.
    auto released = touch.setMode(Mode::trackpad);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].pointer()->phase, InputEvent::PointerPhase::up);
    EXPECT_EQ(touch.mode(), Mode::trackpad);
    EXPECT_TRUE(touch.slideBegan(Pt{0.2, 0.2}).empty());  // direct mode only
    // Button press and release carry the click count of the press.
    touch.button(B::left, true, Pt{0.5, 0.5}, 10);
    touch.button(B::left, false, Pt{0.5, 0.5}, 10.1);
    auto second = touch.button(B::left, true, Pt{0.5, 0.5}, 10.2);
    EXPECT_EQ(clicksOfDown(second), 2);
    auto up = touch.button(B::left, false, Pt{0.6, 0.6}, 10.3);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].pointer()->clicks, 2);
    EXPECT_EQ(up[0].pointer()->x, 0.6);
    EXPECT_TRUE(touch.pointerDragged(Pt{0.1, 0.1}).empty());
    EXPECT_TRUE(touch.release().empty());
    // Hover moves without a button; a hold in trackpad mode presses where the pointer is.
    auto hover = touch.hover(Pt{0.7, 0.8});
    ASSERT_EQ(hover.size(), 1u);
    EXPECT_EQ(touch.holdBegan(std::nullopt).size(), 2u);
    EXPECT_EQ(touch.position(), (Pt{0.7, 0.8}));
    EXPECT_EQ(touch.holdEnded().size(), 1u);
}

TEST(TouchPointer, Scroll) {
    TouchPointer touch(Mode::direct);
    EXPECT_TRUE(touch.scroll(0, 0, Pt{0.1, 0.1}).empty());
    EXPECT_EQ(touch.position(), (Pt{0.1, 0.1}));  // moved even so
    EXPECT_EQ(touch.scroll(0, -3, std::nullopt),
              (TouchPointer::Events{InputEvent::Scroll{0.1, 0.1, 0, -6, 0}}));
    EXPECT_EQ(rawValue(Mode::direct), "direct");
    EXPECT_EQ(touchModeFromRaw("trackpad"), Mode::trackpad);
    EXPECT_EQ(touchModeFromRaw("mouse"), std::nullopt);
}

}  // namespace
}  // namespace OrbenvaileMedia
