#include <gtest/gtest.h>

#include <cmath>

#include "Orbenvaile/InputInjector.hpp"
#include "OrbenvaileHelperAPI/InputModifiers.hpp"
#include "testing/control/Fakes.hpp"

namespace Orbenvaile {
namespace {

using E = OrbenvaileHelperAPI::HelperInputEvent;
using Phase = E::PointerPhase;
namespace M = OrbenvaileHelperAPI::InputModifiers;
using Lines = std::vector<std::string>;

E pointer(Phase phase, std::optional<E::Button> button, double x, double y, std::int64_t clicks = 1) {
    return E::Pointer{phase, button, x, y, clicks, 0};
}
E key(std::uint16_t code, bool down, bool isModifier = false, std::uint64_t modifiers = 0) {
    return E::Key{code, down, isModifier, modifiers};
}

class InputInjectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        displays.displays[1] = {0, 0, 1920, 1080};
        displays.displays[2] = {1920, 0, 1280, 800};
    }
    Lines run(std::initializer_list<E> events, std::uint32_t display = 1) {
        poster.posted.clear();
        for (const auto& e : events) injector.post(e, display);
        return poster.posted;
    }

    testing::control::FakePoster poster;
    testing::control::FakeDisplays displays;
    testing::control::FakeWindows windows;
    InputInjector injector{poster, displays, windows};
};

TEST_F(InputInjectorTest, Table) {
    struct Row {
        const char* what;
        std::vector<E> events;
        std::uint32_t display;
        Lines want;
    };
    const Row rows[] = {
        {"click count 2 and 0",
         {pointer(Phase::down, E::Button::left, 0, 0, 2), pointer(Phase::up, E::Button::left, 0, 0, 0)},
         1,
         {"mouse down left 0,0 clicks 2 flags 0", "mouse up left 0,0 clicks 1 flags 0"}},
        {"a press naming no button, a move, a drag",
         {pointer(Phase::down, std::nullopt, 0.5, 0.5), pointer(Phase::move, std::nullopt, 0.6, 0.5),
          pointer(Phase::move, E::Button::left, 0.7, 0.5)},
         1,
         {"mouse down left 960,540 clicks 1 flags 0", "mouse moved left 1152,540 clicks 1 flags 0",
          "mouse dragged left 1344,540 clicks 1 flags 0"}},
        {"(1, 1) on the second display", {pointer(Phase::move, std::nullopt, 1, 1)}, 2,
         {"mouse moved left 3199,799 clicks 1 flags 0"}},
        {"modifier key", {key(56, true, true, M::shift)}, 1, {"flags 56 down flags 20000"}},
        {"scroll wheels", {E::Scroll{0, 0, 120.4, -0.6, 0}}, 1, {"scroll 0,0 wheels -1 120 flags 0"}},
        {"scroll beyond the bound", {E::Scroll{0, 0, -3e4, 3e4, 0}}, 1, {"scroll 0,0 wheels 10000 -10000 flags 0"}},
        {"NaN pointer dropped", {pointer(Phase::down, std::nullopt, std::nan(""), 0)}, 1, {}},
        {"unknown display: pointer and scroll dropped, keys and text go",
         {pointer(Phase::down, std::nullopt, 0.5, 0.5), E::Scroll{0.5, 0.5, 0, 10, 0}, key(0, true), key(0, false),
          E::text("é")},
         99,
         {"key 0 down flags 0", "key 0 up flags 0", "text é"}},
        {"key flags masked", {key(12, true, false, ~0ull)}, 1, {"key 12 down flags 9f0000"}},
    };
    for (const auto& row : rows) {
        InputInjector fresh{poster, displays, windows};
        poster.posted.clear();
        for (const auto& e : row.events) fresh.post(e, row.display);
        EXPECT_EQ(poster.posted, row.want) << row.what;
    }
}

TEST_F(InputInjectorTest, UnknownDisplayHoldsNothing) {
    run({pointer(Phase::down, E::Button::right, 0.5, 0.5)}, 99);
    EXPECT_TRUE(injector.pressedButtons().empty());
    injector.releaseAll();
    EXPECT_TRUE(poster.posted.empty());
}

TEST_F(InputInjectorTest, ReleaseAllLetsGoOnce) {
    run({key(0, true), pointer(Phase::down, E::Button::right, 0.25, 0.5), key(56, true, true, M::shift)});
    poster.posted.clear();
    injector.releaseAll();
    EXPECT_EQ(poster.posted, (Lines{"key 0 up flags 0", "flags 56 up flags 0", "mouse up right 480,540 clicks 1 flags 0"}));
    EXPECT_TRUE(injector.pressedKeys().empty());
    EXPECT_TRUE(injector.pressedButtons().empty());
    poster.posted.clear();
    injector.releaseAll();
    EXPECT_TRUE(poster.posted.empty());
}

TEST_F(InputInjectorTest, OneApplication) {
    using W = control::WindowQuery::Window;
    using R = OrbenvaileHelperKit::InputGeometry::Rect;
    // The editor on the left half; a transparent overlay of another program above all of it.
    windows.windows = std::vector<W>{{3, "overlay", "Overlay", R{0, 0, 1920, 1080}, 0.0},
                                     {1, "gedit", "Gedit", R{0, 0, 960, 1080}, std::nullopt},
                                     {2, "xterm", "XTerm", R{960, 0, 960, 1080}, 1.0}};
    windows.frontmost = "Gedit";
    injector.onlyApp = "Gedit";

    EXPECT_EQ(run({pointer(Phase::down, std::nullopt, 0.75, 0.5)}), Lines{});  // on the terminal: refused
    EXPECT_TRUE(injector.pressedButtons().empty());
    EXPECT_EQ(run({pointer(Phase::down, std::nullopt, 0.25, 0.5), pointer(Phase::move, E::Button::left, 0.4, 0.5),
                   pointer(Phase::move, E::Button::left, 0.8, 0.5), pointer(Phase::up, std::nullopt, 0.8, 0.5)}),
              (Lines{"mouse down left 480,540 clicks 1 flags 0", "mouse dragged left 768,540 clicks 1 flags 0",
                     "mouse dragged left 1536,540 clicks 1 flags 0", "mouse up left 768,540 clicks 1 flags 0"}));
    const int reads = windows.reads;
    run({pointer(Phase::move, std::nullopt, 0.9, 0.9)});  // plain moves skip the lookup
    EXPECT_EQ(windows.reads, reads);
    EXPECT_EQ(run({E::Scroll{0.1, 0.5, 0, 5, 0}}), Lines{"scroll 192,540 wheels 5 0 flags 0"});  // the overlay is passed over
    EXPECT_EQ(run({E::Scroll{0.9, 0.5, 0, 5, 0}}), Lines{});

    EXPECT_EQ(run({key(55, true, true, M::command), key(48, true, false, M::command), key(48, false, false, M::command)}),
              (Lines{"flags 55 down flags 100000", "key 48 up flags 100000"}));
    // A held modifier key counts even when the event does not carry its flag.
    EXPECT_EQ(run({key(12, true)}), Lines{});
    run({key(55, false, true)});
    EXPECT_EQ(run({key(12, true), E::text("a")}), (Lines{"key 12 down flags 0", "text a"}));
    windows.frontmost = "XTerm";
    EXPECT_EQ(run({key(13, true), E::text("b"), key(12, false)}), Lines{"key 12 up flags 0"});
    windows.frontmost.reset();
    EXPECT_EQ(run({key(13, true)}), Lines{});
}

}  // namespace
}  // namespace Orbenvaile
