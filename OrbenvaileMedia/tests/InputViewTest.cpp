#include <gtest/gtest.h>

#include "InputPrinting.hpp"
#include "OrbenvaileMedia/InputView.hpp"

namespace OrbenvaileMedia {
namespace {

using P = InputEvent::PointerPhase;
using B = InputEvent::Button;
using MB = InputView::MouseButton;

// A 1000 x 600 view whose picture is letterboxed into (100, 0, 800, 600): bands 100 wide each side.
struct InputViewFixture : ::testing::Test {
    InputView view;
    std::vector<InputEvent> sent;
    std::vector<DrawPiece> drawn;

    InputViewFixture() {
        view.pictureRect = [] { return std::optional<InputGeometry::Rect>({100, 0, 800, 600}); };
        view.setSend([this](const InputEvent& e) { sent.push_back(e); });
    }
    static InputView::MouseEvent at(double x, double y, int clicks = 1, std::uint64_t flags = 0) {
        return {x, y, clicks, flags};
    }
    static InputEvent pointer(P phase, std::optional<B> b, double x, double y, std::int64_t clicks = 1,
                              std::uint64_t modifiers = 0) {
        return InputEvent::Pointer{phase, b, x, y, clicks, modifiers};
    }
    static InputEvent key(std::uint16_t code, bool down, bool isModifier, std::uint64_t modifiers) {
        return InputEvent::Key{code, down, isModifier, modifiers};
    }
};

TEST_F(InputViewFixture, PointerEventsOnALetterboxedPicture) {
    view.mouseDown(MB::left, at(50, 300));  // in the band: nothing
    view.mouseMoved(at(950, 300));          // a plain move outside: nothing
    view.mouseMoved(at(500, 300));
    view.mouseDown(MB::left, at(500, 300));
    view.mouseDragged(MB::left, at(990, 700));  // pinned to the edge
    view.mouseUp(MB::left, at(-20, 300));       // released at the edge
    view.mouseDown(MB::right, at(900, 600, 2, 0x120000 | 0x1));  // corner; flags masked
    view.mouseUp(MB::right, at(900, 600, 2));
    view.mouseDown(MB::other, at(100, 0, 0));  // clicks at least 1
    EXPECT_EQ(sent, (std::vector<InputEvent>{
                        pointer(P::move, std::nullopt, 0.5, 0.5),
                        pointer(P::down, B::left, 0.5, 0.5),
                        pointer(P::move, B::left, 1, 1),
                        pointer(P::up, B::left, 0, 0.5),
                        pointer(P::down, B::right, 1, 1, 2, 0x120000),
                        pointer(P::up, B::right, 1, 1, 2),
                        pointer(P::down, B::middle, 0, 0),
                    }));
    EXPECT_EQ(view.held().buttons, std::vector<B>{B::middle});
    EXPECT_TRUE(view.focused());
}

TEST_F(InputViewFixture, NoPictureNoPosition) {
    view.pictureRect = [] { return std::optional<InputGeometry::Rect>(); };
    view.mouseDown(MB::left, at(500, 300));
    view.pictureRect = nullptr;
    view.mouseDown(MB::left, at(500, 300));
    view.scrollWheel({500, 300, 0, 1, false, 0});
    EXPECT_TRUE(sent.empty());
}

TEST_F(InputViewFixture, ScrollScales) {
    const struct {
        InputView::ScrollEvent in;
        std::optional<InputEvent> out;
    } cases[] = {
        {{500, 300, 0, 1, false, 0}, InputEvent::Scroll{0.5, 0.5, 0, 10, 0}},           // a wheel notch
        {{500, 300, -3.5, 3.5, true, 0}, InputEvent::Scroll{0.5, 0.5, -3.5, 3.5, 0}},   // a trackpad
        {{500, 300, 1, 0, false, 0x20000 | 0x100}, InputEvent::Scroll{0.5, 0.5, 10, 0, 0x20000}},
        {{50, 300, 0, 1, false, 0}, std::nullopt},                                      // the band
    };
    for (const auto& c : cases) {
        sent.clear();
        view.scrollWheel(c.in);
        if (c.out)
            EXPECT_EQ(sent, std::vector<InputEvent>{*c.out});
        else
            EXPECT_TRUE(sent.empty());
    }
}

TEST_F(InputViewFixture, KeyEquivalents) {
    const struct {
        const char* name;
        int hid;
        std::uint64_t flags;
        bool forwarded;
        std::uint16_t code;
    } cases[] = {
        {"command Q", 20, 0x100000, true, 12},
        {"control command F", 9, 0x140000, false, 0},
        {"control shift command 4", 33, 0x160000, true, 21},
        {"control shift command 3", 32, 0x160000, true, 20},
        {"control shift command 5", 34, 0x160000, true, 23},
        {"control shift command 6", 35, 0x160000, false, 0},
        {"control command 4 without shift", 33, 0x140000, false, 0},
        {"no command", 20, 0x20000, false, 0},
        {"command and a key without a Mac code", 73, 0x100000, false, 0},
    };
    view.setFocused(true);
    for (const auto& c : cases) {
        sent.clear();
        EXPECT_EQ(view.performKeyEquivalent({c.hid, true, c.flags}), c.forwarded) << c.name;
        if (c.forwarded) {
            const auto m = c.flags & InputModifiers::all;
            EXPECT_EQ(sent, (std::vector<InputEvent>{key(c.code, true, false, m), key(c.code, false, false, m)}))
                << c.name;
        } else {
            EXPECT_TRUE(sent.empty()) << c.name;
        }
        EXPECT_TRUE(view.held().isEmpty()) << c.name;
    }
    // Not the focused view, a key release, or no send: left to the menus.
    EXPECT_FALSE(view.performKeyEquivalent({20, false, 0x100000}));
    view.setFocused(false);
    EXPECT_FALSE(view.performKeyEquivalent({20, true, 0x100000}));
    view.setFocused(true);
    view.setSend(nullptr);
    EXPECT_FALSE(view.performKeyEquivalent({20, true, 0x100000}));
}

TEST_F(InputViewFixture, KeysAndModifiers) {
    EXPECT_TRUE(view.keyDown({4, true, 0x20000 | 0x1}));
    EXPECT_TRUE(view.keyDown({4, true, 0x20000}));  // auto-repeat is sent like any press
    EXPECT_TRUE(view.keyUp({4, false, 0}));
    EXPECT_FALSE(view.keyDown({73, true, 0}));      // insert: no Mac key, passed on
    // Caps lock on and off: never held.
    view.flagsChanged({57, true, 0x10000});
    view.flagsChanged({57, false, 0});
    EXPECT_TRUE(view.held().isEmpty());
    // Both shifts, then the right one released while the left still holds the flag.
    view.flagsChanged({225, true, 0x20000});
    view.flagsChanged({229, true, 0x20000});
    view.flagsChanged({229, false, 0x20000});
    view.flagsChanged({4, true, 0x20000});  // not a modifier key: ignored
    EXPECT_EQ(sent, (std::vector<InputEvent>{
                        key(0, true, false, 0x20000), key(0, true, false, 0x20000), key(0, false, false, 0),
                        key(57, true, true, 0x10000), key(57, false, true, 0),
                        key(56, true, true, 0x20000), key(60, true, true, 0x20000), key(60, true, true, 0x20000),
                    }));
    EXPECT_EQ(view.held().keys, (std::map<std::uint16_t, bool>{{56, true}, {60, true}}));
    sent.clear();
    view.releaseHeld();
    EXPECT_EQ(sent, (std::vector<InputEvent>{key(56, false, true, 0), key(60, false, true, 0)}));
}

TEST_F(InputViewFixture, WithoutSendKeysPassOnAndNothingIsSent) {
    view.setSend(nullptr);
    EXPECT_FALSE(view.keyDown({4, true, 0}));
    EXPECT_FALSE(view.keyUp({4, false, 0}));
    view.flagsChanged({225, true, 0x20000});
    view.mouseDown(MB::left, at(500, 300));
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(view.held().isEmpty());
}

TEST_F(InputViewFixture, ClearingSendReleasesThroughTheOldOne) {
    view.mouseDown(MB::left, at(300, 150));
    view.keyDown({4, true, 0});
    sent.clear();
    view.setSend(nullptr);
    EXPECT_EQ(sent, (std::vector<InputEvent>{pointer(P::up, B::left, 0.25, 0.25), key(0, false, false, 0)}));
    EXPECT_TRUE(view.held().isEmpty());
    // Replacing one callback by another releases nothing.
    std::vector<InputEvent> second;
    view.setSend([&](const InputEvent& e) { second.push_back(e); });
    view.keyDown({4, true, 0});
    view.setSend([](const InputEvent&) {});
    EXPECT_TRUE(second.size() == 1);
    EXPECT_FALSE(view.held().isEmpty());
}

TEST_F(InputViewFixture, DrawMode) {
    int cursorChanges = 0;
    view.onCursorChanged = [&] { ++cursorChanges; };
    view.setOnDraw([this](const DrawPiece& p) { drawn.push_back(p); });
    EXPECT_EQ(view.cursor(), InputView::Cursor::crosshair);
    view.mouseDown(MB::left, at(500, 300));
    view.mouseDragged(MB::left, at(2000, 300));   // pinned
    view.mouseUp(MB::left, at(900, 600));
    view.mouseDown(MB::left, at(100, 0));
    view.mouseDown(MB::right, at(500, 300));       // other buttons still send
    view.pictureRect = [] { return std::optional<InputGeometry::Rect>(); };
    view.mouseUp(MB::left, at(500, 300));          // no picture: a piece without points
    EXPECT_EQ(drawn, (std::vector<DrawPiece>{
                         {1, {{0.5, 0.5}}, std::nullopt},
                         {1, {{1, 0.5}}, std::nullopt},
                         {1, {{1, 1}}, true},
                         {2, {{0, 0}}, std::nullopt},
                         {2, {}, true},
                     }));
    EXPECT_EQ(sent, (std::vector<InputEvent>{pointer(P::down, B::right, 0.5, 0.5)}));
    // The stroke number survives the end of draw mode.
    view.setOnDraw(nullptr);
    EXPECT_EQ(view.cursor(), InputView::Cursor::system);
    EXPECT_EQ(cursorChanges, 2);
    view.setOnDraw([this](const DrawPiece& p) { drawn.push_back(p); });
    view.mouseDown(MB::left, at(500, 300));
    EXPECT_EQ(drawn.back().stroke, 3u);
}

TEST_F(InputViewFixture, FileDrops) {
    const std::vector<std::string> files{"/tmp/a.txt"};
    EXPECT_EQ(view.draggingEntered(files), InputView::DragOperation::none);
    EXPECT_FALSE(view.performDragOperation(files));
    std::vector<std::string> dropped;
    view.setOnDropFiles([&](const std::vector<std::string>& paths) { dropped = paths; });
    EXPECT_EQ(view.draggingEntered({}), InputView::DragOperation::none);
    EXPECT_EQ(view.draggingEntered(files), InputView::DragOperation::copy);
    EXPECT_TRUE(view.performDragOperation(files));
    EXPECT_EQ(dropped, files);
}

}  // namespace
}  // namespace OrbenvaileMedia
