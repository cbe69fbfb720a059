#include "Orbenvaile/InputInjector.hpp"

#include "OrbenvaileHelperAPI/InputModifiers.hpp"
#include "OrbenvaileHelperKit/SharedAppInput.hpp"

namespace Orbenvaile {
namespace {

namespace M = OrbenvaileHelperAPI::InputModifiers;
namespace Geo = OrbenvaileHelperKit::InputGeometry;
using Action = control::InputPoster::MouseAction;
using Phase = InputInjector::Event::PointerPhase;

bool contains(const Geo::Rect& r, const Geo::Point& p) {
    return p.x >= r.x && p.y >= r.y && p.x < r.x + r.width && p.y < r.y + r.height;
}

}  // namespace

void InputInjector::post(const Event& raw, std::uint32_t display) {
    auto sane = raw.sanitized();
    if (!sane) return;
    const Event& event = *sane;

    const auto decision = sharedAppDecision(event, display);
    if (!decision.goes) return;

    if (const auto* p = event.pointer()) {
        Point at;
        if (decision.at) {
            at = *decision.at;
        } else {
            auto bounds = displays_.bounds(display);
            if (!bounds) return;  // no display to place it on: (-1, -1) would be a point of another
            at = Geo::displayPoint(p->x, p->y, *bounds);
            lastPoint_ = at;
        }
        const auto button = p->button.value_or(Event::Button::left);
        Action action = Action::moved;
        switch (p->phase) {
            case Phase::down:
                pressedButtons_.insert(button);
                action = Action::down;
                break;
            case Phase::up:
                pressedButtons_.erase(button);
                action = Action::up;
                break;
            case Phase::move: action = p->button ? Action::dragged : Action::moved; break;
        }
        poster_.mouse(action, button, at, p->clicks >= 2 ? p->clicks : 1, p->modifiers & M::all);
        return;
    }
    if (const auto* s = event.scroll()) {
        auto bounds = displays_.bounds(display);
        if (!bounds) return;
        lastPoint_ = Geo::displayPoint(s->x, s->y, *bounds);
        poster_.scroll(lastPoint_, Event::Scroll::wheelPixels(s->deltaY), Event::Scroll::wheelPixels(s->deltaX),
                       s->modifiers & M::all);
        return;
    }
    if (const auto* k = event.key()) {
        if (k->down)
            pressedKeys_.insert(k->code);
        else
            pressedKeys_.erase(k->code);
        poster_.key(k->code, k->down, k->isModifier, k->modifiers & M::all);
        return;
    }
    poster_.text(event.textValue()->text);
}

void InputInjector::releaseAll() {
    for (auto code : pressedKeys_) poster_.key(code, false, M::flag(code).has_value(), 0);
    for (auto button : pressedButtons_) poster_.mouse(Action::up, button, lastPoint_, 1, 0);
    pressedKeys_.clear();
    pressedButtons_.clear();
}

InputInjector::Decision InputInjector::sharedAppDecision(const Event& event, std::uint32_t display) {
    if (!onlyApp) return {};
    const std::string& app = *onlyApp;
    if (const auto* p = event.pointer()) {
        const bool held = pressedButtons_.contains(p->button.value_or(Event::Button::left));
        if (p->phase == Phase::move && (!p->button || !held)) return {};
        const Point before = lastPoint_;
        const bool onTheApp = isOnTheApp(p->x, p->y, display, app).value_or(false);
        switch (OrbenvaileHelperKit::SharedAppInput::pointer(p->phase, held, onTheApp)) {
            case OrbenvaileHelperKit::SharedAppInput::Pointer::goes: return {};
            case OrbenvaileHelperKit::SharedAppInput::Pointer::refused: return {false, std::nullopt};
            case OrbenvaileHelperKit::SharedAppInput::Pointer::letGoOnTheApp:
                return {true, lastOnTheApp_.value_or(before)};
        }
        return {false, std::nullopt};
    }
    if (const auto* s = event.scroll()) return {isOnTheApp(s->x, s->y, display, app).value_or(false), std::nullopt};
    if (const auto* k = event.key()) {
        if (!k->down) return {};
        std::uint64_t modifiers = k->modifiers;
        for (auto code : pressedKeys_) modifiers |= M::flag(code).value_or(0);
        const bool front = windows_.frontmostApp() == app;
        return {front && !OrbenvaileHelperKit::SharedAppInput::refuses(k->code, modifiers), std::nullopt};
    }
    return {windows_.frontmostApp() == app, std::nullopt};
}

std::optional<bool> InputInjector::isOnTheApp(double x, double y, std::uint32_t display, const std::string& appID) {
    auto bounds = displays_.bounds(display);
    if (!bounds) return std::nullopt;
    const Point at = Geo::displayPoint(x, y, *bounds);
    lastPoint_ = at;
    auto list = windows_.onScreenWindows();
    if (!list) return false;
    for (const auto& w : *list) {
        if (!w.bounds || !contains(*w.bounds, at)) continue;
        if (w.opacity && *w.opacity <= 0) continue;
        const bool on = control::belongsTo(w, appID);
        if (on) lastOnTheApp_ = at;
        return on;
    }
    return false;
}

}  // namespace Orbenvaile
