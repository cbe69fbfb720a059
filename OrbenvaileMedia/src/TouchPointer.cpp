#include "OrbenvaileMedia/TouchPointer.hpp"

#include <algorithm>
#include <cmath>

namespace OrbenvaileMedia {

namespace {
TouchPointer::Point clamped(TouchPointer::Point p) {
    auto c = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); };
    return {c(p.x), c(p.y)};
}
}  // namespace

std::string_view rawValue(TouchPointer::Mode mode) {
    return mode == TouchPointer::Mode::trackpad ? "trackpad" : "direct";
}

std::optional<TouchPointer::Mode> touchModeFromRaw(std::string_view raw) {
    for (auto m : TouchPointer::allModes)
        if (rawValue(m) == raw) return m;
    return std::nullopt;
}

InputEvent TouchPointer::move(std::optional<InputEvent::Button> button) const {
    return InputEvent::Pointer{InputEvent::PointerPhase::move, button, position_.x, position_.y, 1, modifiers};
}

InputEvent TouchPointer::press(InputEvent::Button button, bool down, int clicks) const {
    return InputEvent::Pointer{down ? InputEvent::PointerPhase::down : InputEvent::PointerPhase::up, button,
                               position_.x, position_.y, clicks, modifiers};
}

TouchPointer::Events TouchPointer::releaseHeld() {
    if (!heldButton_) return {};
    const auto button = *heldButton_;
    heldButton_.reset();
    return {press(button, false, heldClicks_)};
}

int TouchPointer::clickCount(InputEvent::Button button, Point at, double time) {
    int count = 1;
    if (lastClick_ && lastClick_->button == button && time - lastClick_->time <= multiClickInterval) {
        const double w = pictureSize.width > 0 ? pictureSize.width : 1000;
        const double h = pictureSize.height > 0 ? pictureSize.height : 1000;
        const double dx = (at.x - lastClick_->at.x) * w;
        const double dy = (at.y - lastClick_->at.y) * h;
        if (std::sqrt(dx * dx + dy * dy) <= multiClickSlop) count = lastClick_->count % 3 + 1;
    }
    lastClick_ = Click{time, at, button, count};
    return count;
}

TouchPointer::Events TouchPointer::setMode(Mode mode) {
    auto events = releaseHeld();
    mode_ = mode;
    return events;
}

TouchPointer::Events TouchPointer::click(InputEvent::Button button, std::optional<Point> at, double time) {
    Point point = position_;
    if (mode_ == Mode::direct) {
        if (!at) return {};
        point = clamped(*at);
    }
    if (heldButton_) return {};
    const int n = clickCount(button, point, time);
    position_ = point;
    return {move(std::nullopt), press(button, true, n), press(button, false, n)};
}

TouchPointer::Events TouchPointer::tap(std::optional<Point> at, double time) {
    return click(InputEvent::Button::left, at, time);
}

TouchPointer::Events TouchPointer::secondaryTap(std::optional<Point> at, double time) {
    return click(InputEvent::Button::right, at, time);
}

TouchPointer::Events TouchPointer::slideBegan(std::optional<Point> at) {
    if (mode_ != Mode::direct || !at || heldButton_) return {};
    position_ = clamped(*at);
    heldButton_ = InputEvent::Button::left;
    heldClicks_ = 1;
    return {move(std::nullopt), press(InputEvent::Button::left, true, 1)};
}

TouchPointer::Events TouchPointer::moved(double dx, double dy, std::optional<Point> to) {
    Point target;
    if (mode_ == Mode::direct) {
        if (!to || !heldButton_) return {};
        target = *to;
    } else {
        if (!(pictureSize.width > 0) || !(pictureSize.height > 0)) return {};
        const double gain = std::min(1 + std::sqrt(dx * dx + dy * dy) / 25, maxAcceleration) * speed;
        target = {position_.x + gain * dx / pictureSize.width, position_.y + gain * dy / pictureSize.height};
    }
    position_ = clamped(target);
    return {move(heldButton_)};
}

TouchPointer::Events TouchPointer::slideEnded() { return releaseHeld(); }
TouchPointer::Events TouchPointer::holdEnded() { return releaseHeld(); }
TouchPointer::Events TouchPointer::release() { return releaseHeld(); }

TouchPointer::Events TouchPointer::holdBegan(std::optional<Point> at) {
    if (heldButton_) return {};
    Point point = position_;
    if (mode_ == Mode::direct) {
        if (!at) return {};
        point = clamped(*at);
    }
    position_ = point;
    heldButton_ = InputEvent::Button::left;
    heldClicks_ = 1;
    return {move(std::nullopt), press(InputEvent::Button::left, true, 1)};
}

TouchPointer::Events TouchPointer::scroll(double dx, double dy, std::optional<Point> at) {
    if (mode_ == Mode::direct && at) position_ = clamped(*at);
    if (dx == 0 && dy == 0) return {};
    return {InputEvent::Scroll{position_.x, position_.y, dx * scrollScale, dy * scrollScale, modifiers}};
}

TouchPointer::Events TouchPointer::hover(std::optional<Point> at) {
    if (!at) return {};
    position_ = clamped(*at);
    return {move(heldButton_)};
}

TouchPointer::Events TouchPointer::button(InputEvent::Button b, bool down, std::optional<Point> at, double time) {
    if (down) {
        if (heldButton_ || !at) return {};
        const Point point = clamped(*at);
        const int n = clickCount(b, point, time);
        position_ = point;
        heldButton_ = b;
        heldClicks_ = n;
        return {move(std::nullopt), press(b, true, n)};
    }
    if (heldButton_ != b) return {};
    if (at) position_ = clamped(*at);
    heldButton_.reset();
    return {press(b, false, heldClicks_)};
}

TouchPointer::Events TouchPointer::pointerDragged(std::optional<Point> to) {
    if (!to || !heldButton_) return {};
    position_ = clamped(*to);
    return {move(heldButton_)};
}

}  // namespace OrbenvaileMedia
