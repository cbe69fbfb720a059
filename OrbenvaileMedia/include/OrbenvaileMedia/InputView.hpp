// The input layer over a remote picture, without a toolkit: the window code feeds it abstract
// events (view points from the top-left corner, clicks, Mac modifier bits, HID usages, line or
// pixel scrolls) and it turns them into InputEvents normalised to the picture, or, in draw mode,
// into DrawPieces. It keeps what it pressed so that everything can be released when input stops.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "OrbenvaileMedia/HeldInputs.hpp"
#include "OrbenvaileMedia/InputEvent.hpp"
#include "OrbenvaileMedia/InputGeometry.hpp"

namespace OrbenvaileMedia {

class InputView {
public:
    using Send = std::function<void(const InputEvent&)>;
    using PictureRect = std::function<std::optional<InputGeometry::Rect>()>;
    using OnDropFiles = std::function<void(const std::vector<std::string>& paths)>;
    using OnDraw = std::function<void(const DrawPiece&)>;

    struct MouseEvent {
        double x = 0;  // view point, origin top-left
        double y = 0;
        int clickCount = 1;
        std::uint64_t modifierFlags = 0;  // Mac modifier bits
    };
    // Buttons beyond the second are `other`.
    enum class MouseButton { left, right, other };

    struct ScrollEvent {
        double x = 0;
        double y = 0;
        double deltaX = 0;
        double deltaY = 0;
        bool precise = false;  // pixels (trackpad) rather than lines (wheel)
        std::uint64_t modifierFlags = 0;
    };

    struct KeyEvent {
        int hidUsage = 0;
        bool down = true;
        std::uint64_t modifierFlags = 0;  // after the event
    };

    enum class Cursor { system, crosshair };
    enum class DragOperation { none, copy };

    // While none, nothing is sent and key presses are passed on. Clearing it releases what is held
    // through the old one; replacing it releases nothing.
    void setSend(Send send);
    bool hasSend() const { return static_cast<bool>(send_); }

    // Where the remote picture lies in this view; set by the owner.
    PictureRect pictureRect;

    // While set, file drops are taken.
    void setOnDropFiles(OnDropFiles onDropFiles);
    // While set, the view is in draw mode: the left button draws.
    void setOnDraw(OnDraw onDraw);
    // Told when the cursor the window should show changes.
    std::function<void()> onCursorChanged;

    const HeldInputs& held() const { return held_; }
    std::uint32_t stroke() const { return stroke_; }
    Cursor cursor() const { return onDraw_ ? Cursor::crosshair : Cursor::system; }

    // Whether the view has the keyboard focus (the first responder); a press in it takes the focus.
    bool focused() const { return focused_; }
    void setFocused(bool focused) { focused_ = focused; }

    // Releases everything held through `send` (dropped when none); the record empties either way.
    void releaseHeld();

    // Mouse and scroll events are always consumed.
    void mouseMoved(const MouseEvent& event);
    void mouseDown(MouseButton button, const MouseEvent& event);
    void mouseDragged(MouseButton button, const MouseEvent& event);
    void mouseUp(MouseButton button, const MouseEvent& event);
    void scrollWheel(const ScrollEvent& event);

    // True when the event was consumed; false passes it on to the toolkit.
    bool keyDown(const KeyEvent& event);
    bool keyUp(const KeyEvent& event);
    void flagsChanged(const KeyEvent& event);
    // A shortcut with command offered before any menu sees it: true when forwarded.
    bool performKeyEquivalent(const KeyEvent& event);

    DragOperation draggingEntered(const std::vector<std::string>& paths) const;
    bool performDragOperation(const std::vector<std::string>& paths);

private:
    std::optional<InputGeometry::Point> position(double x, double y, bool clampOutside) const;
    void pointer(InputEvent::PointerPhase phase, std::optional<InputEvent::Button> button, const MouseEvent& event);
    void draw(const MouseEvent& event, std::optional<bool> end);
    void emit(const InputEvent& event);
    bool key(const KeyEvent& event, bool down);

    Send send_;
    HeldInputs held_;
    OnDropFiles onDropFiles_;
    OnDraw onDraw_;
    std::uint32_t stroke_ = 0;
    bool focused_ = false;
};

}  // namespace OrbenvaileMedia
