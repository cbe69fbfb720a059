#include "OrbenvaileMedia/InputView.hpp"

#include <algorithm>

#include "OrbenvaileMedia/KeyCodes.hpp"

namespace OrbenvaileMedia {

namespace {
InputEvent::Button buttonFor(InputView::MouseButton button) {
    switch (button) {
        case InputView::MouseButton::left: return InputEvent::Button::left;
        case InputView::MouseButton::right: return InputEvent::Button::right;
        case InputView::MouseButton::other: return InputEvent::Button::middle;
    }
    return InputEvent::Button::left;
}
}  // namespace

void InputView::setSend(Send send) {
    if (send_ && !send) {
        auto old = std::move(send_);
        send_ = nullptr;
        for (const auto& event : held_.releaseAll()) old(event);
        return;
    }
    send_ = std::move(send);
}

void InputView::setOnDropFiles(OnDropFiles onDropFiles) { onDropFiles_ = std::move(onDropFiles); }

void InputView::setOnDraw(OnDraw onDraw) {
    onDraw_ = std::move(onDraw);
    if (onCursorChanged) onCursorChanged();
}

void InputView::releaseHeld() {
    for (const auto& event : held_.releaseAll())
        if (send_) send_(event);
}

std::optional<InputGeometry::Point> InputView::position(double x, double y, bool clampOutside) const {
    if (!pictureRect) return std::nullopt;
    auto rect = pictureRect();
    if (!rect) return std::nullopt;
    return InputGeometry::normalized(x, y, *rect, clampOutside);
}

void InputView::emit(const InputEvent& event) {
    held_.record(event);
    auto send = send_;  // the callback may replace itself
    send(event);
}

void InputView::pointer(InputEvent::PointerPhase phase, std::optional<InputEvent::Button> button,
                        const MouseEvent& event) {
    if (!send_) return;
    // Drags and releases are pinned to the picture's edge; moves without a button and presses
    // outside the picture send nothing.
    const bool clampOutside = button && phase != InputEvent::PointerPhase::down;
    auto at = position(event.x, event.y, clampOutside);
    if (!at) return;
    emit(InputEvent::Pointer{phase, button, at->x, at->y, std::max(event.clickCount, 1),
                             event.modifierFlags & InputModifiers::all});
}

void InputView::draw(const MouseEvent& event, std::optional<bool> end) {
    DrawPiece piece{stroke_, {}, end};
    if (auto at = position(event.x, event.y, true)) piece.points.push_back({at->x, at->y});
    onDraw_(piece);
}

void InputView::mouseMoved(const MouseEvent& event) { pointer(InputEvent::PointerPhase::move, std::nullopt, event); }

void InputView::mouseDown(MouseButton button, const MouseEvent& event) {
    if (button == MouseButton::left) {
        focused_ = true;
        if (onDraw_) {
            ++stroke_;
            draw(event, std::nullopt);
            return;
        }
    }
    pointer(InputEvent::PointerPhase::down, buttonFor(button), event);
}

void InputView::mouseDragged(MouseButton button, const MouseEvent& event) {
    if (button == MouseButton::left && onDraw_) {
        draw(event, std::nullopt);
        return;
    }
    pointer(InputEvent::PointerPhase::move, buttonFor(button), event);
}

void InputView::mouseUp(MouseButton button, const MouseEvent& event) {
    if (button == MouseButton::left && onDraw_) {
        draw(event, true);
        return;
    }
    pointer(InputEvent::PointerPhase::up, buttonFor(button), event);
}

void InputView::scrollWheel(const ScrollEvent& event) {
    if (!send_) return;
    auto at = position(event.x, event.y, false);
    if (!at) return;
    // A wheel notch is a line; ten points make it move like one.
    const double factor = event.precise ? 1 : 10;
    InputEvent scroll = InputEvent::Scroll{at->x, at->y, factor * event.deltaX, factor * event.deltaY,
                                           event.modifierFlags & InputModifiers::all};
    emit(scroll);
}

bool InputView::key(const KeyEvent& event, bool down) {
    if (!send_) return false;
    auto code = KeyCodes::virtualKey(event.hidUsage);
    if (!code) return false;  // no Mac key for it
    emit(InputEvent::Key{*code, down, false, event.modifierFlags & InputModifiers::all});
    return true;
}

bool InputView::keyDown(const KeyEvent& event) { return key(event, true); }

bool InputView::keyUp(const KeyEvent& event) { return key(event, false); }

void InputView::flagsChanged(const KeyEvent& event) {
    if (!send_) return;
    auto code = KeyCodes::virtualKey(event.hidUsage);
    if (!code) return;
    auto flag = InputModifiers::flag(*code);
    if (!flag) return;
    const std::uint64_t flags = event.modifierFlags & InputModifiers::all;
    // For caps lock, down tells whether it is now on. With both shifts held, releasing one still
    // reads as down: the flag stays set.
    emit(InputEvent::Key{*code, (flags & *flag) != 0, true, flags});
}

bool InputView::performKeyEquivalent(const KeyEvent& event) {
    if (!send_ || !event.down || !focused_) return false;
    const std::uint64_t flags = event.modifierFlags;
    if (!(flags & InputModifiers::command)) return false;
    auto code = KeyCodes::virtualKey(event.hidUsage);
    if (!code) return false;
    if (flags & InputModifiers::control) {
        // Only the screenshot shortcuts (control shift command 3, 4, 5) go with control.
        const bool screenshot = (flags & InputModifiers::shift) && (*code == 20 || *code == 21 || *code == 23);
        if (!screenshot) return false;
    }
    const std::uint64_t masked = flags & InputModifiers::all;
    emit(InputEvent::Key{*code, true, false, masked});
    if (send_) emit(InputEvent::Key{*code, false, false, masked});
    return true;
}

InputView::DragOperation InputView::draggingEntered(const std::vector<std::string>& paths) const {
    return onDropFiles_ && !paths.empty() ? DragOperation::copy : DragOperation::none;
}

bool InputView::performDragOperation(const std::vector<std::string>& paths) {
    if (!onDropFiles_ || paths.empty()) return false;
    onDropFiles_(paths);
    return true;
}

}  // namespace OrbenvaileMedia
