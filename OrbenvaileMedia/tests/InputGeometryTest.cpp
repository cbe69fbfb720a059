#include <gtest/gtest.h>

#include "InputPrinting.hpp"
#include <cmath>
#include <limits>

#include "OrbenvaileMedia/HeldInputs.hpp"
#include "OrbenvaileMedia/InputGeometry.hpp"

namespace OrbenvaileMedia {
namespace {

using InputGeometry::Point;
using InputGeometry::Rect;

TEST(InputGeometry, FittedRect) {
    const struct {
        double cw, ch, vw, vh;
        bool upscales;
        Rect rect;
    } cases[] = {
        {1280, 720, 1920, 1200, true, {0, 60, 1920, 1080}},
        {1280, 720, 1920, 1200, false, {320, 240, 1280, 720}},
        {3840, 2160, 1280, 720, false, {0, 0, 1280, 720}},
        {1000, 1000, 500, 250, false, {125, 0, 250, 250}},
        {0, 720, 800, 600, true, {0, 0, 800, 600}},
        {1280, 720, 0, 600, true, {0, 0, 0, 600}},
        {1280, -1, 800, 600, false, {0, 0, 800, 600}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InputGeometry::fittedRect(c.cw, c.ch, c.vw, c.vh, c.upscales), c.rect) << c.cw << "x" << c.ch;
}

TEST(InputGeometry, Normalized) {
    const Rect r{100, 50, 200, 100};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double x, y;
        Rect rect;
        bool clamp;
        std::optional<Point> point;
    } cases[] = {
        {300, 150, r, false, Point{1, 1}},       // bottom-right corner
        {100, 50, r, false, Point{0, 0}},
        {200, 100, r, false, Point{0.5, 0.5}},
        {300.01, 150, r, false, std::nullopt},   // just beyond
        {99, 100, r, false, std::nullopt},
        {5000, 5000, r, true, Point{1, 1}},
        {-5000, -5000, r, true, Point{0, 0}},
        {nan, 100, r, true, Point{0, 0.5}},
        {nan, 100, r, false, std::nullopt},
        {150, 60, {100, 50, 0, 100}, true, std::nullopt},  // no width
        {150, 60, {100, 50, 10, -1}, true, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InputGeometry::normalized(c.x, c.y, c.rect, c.clamp), c.point) << c.x << "," << c.y << " " << c.clamp;
}

InputEvent button(InputEvent::PointerPhase phase, InputEvent::Button b, double x = 0.5, double y = 0.5,
                  std::uint64_t modifiers = 0) {
    return InputEvent::Pointer{phase, b, x, y, 1, modifiers};
}
InputEvent key(std::uint16_t code, bool down, bool isModifier, std::uint64_t modifiers) {
    return InputEvent::Key{code, down, isModifier, modifiers};
}

TEST(HeldInputs, RecordsAndReleases) {
    using P = InputEvent::PointerPhase;
    using B = InputEvent::Button;
    const struct {
        const char* name;
        std::vector<InputEvent> sent;
        std::vector<InputEvent> releases;
    } cases[] = {
        {"a button pressed twice is held once", {button(P::down, B::left), button(P::down, B::left)},
         {button(P::up, B::left)}},
        {"one release removes it", {button(P::down, B::left), button(P::down, B::left), button(P::up, B::left)}, {}},
        {"shift, A and the right button",
         {key(56, true, true, 0x20000), key(0, true, false, 0x20000),
          button(P::down, B::right, 0.25, 0.75, 0x20000)},
         {button(P::up, B::right, 0.25, 0.75, 0x20000), key(0, false, false, 0x20000), key(56, false, true, 0)}},
        {"caps lock is never held", {key(57, true, true, 0x10000), key(57, false, true, 0)}, {}},
        {"buttons in press order, modifiers in key order with what remains",
         {button(P::down, B::middle), button(P::down, B::left), key(59, true, true, 0x40000),
          key(55, true, true, 0x140000), key(12, true, false, 0x140000)},
         {button(P::up, B::middle, 0.5, 0.5, 0x140000), button(P::up, B::left, 0.5, 0.5, 0x140000),
          key(12, false, false, 0x140000), key(55, false, true, 0x40000), key(59, false, true, 0)}},
        {"a scroll moves the release position",
         {button(P::down, B::left), InputEvent::Scroll{0.1, 0.2, 0, 3, 0}}, {button(P::up, B::left, 0.1, 0.2)}},
        {"a key released is forgotten", {key(0, true, false, 0), key(0, false, false, 0)}, {}},
    };
    for (const auto& c : cases) {
        HeldInputs held;
        for (const auto& e : c.sent) held.record(e);
        EXPECT_EQ(held.isEmpty(), c.releases.empty()) << c.name;
        EXPECT_EQ(held.releaseAll(), c.releases) << c.name;
        EXPECT_TRUE(held.isEmpty()) << c.name;
        EXPECT_TRUE(held.releaseAll().empty()) << c.name;
    }
}

}  // namespace
}  // namespace OrbenvaileMedia
