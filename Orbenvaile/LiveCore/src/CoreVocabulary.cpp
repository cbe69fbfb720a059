#include "CoreVocabulary.hpp"

#include <utility>

#include "LiveSupport.hpp"

namespace Orbenvaile::live {

namespace E = OrbenvaileEngine;
using In = OrbenvaileMedia::InputEvent;

// After each switch: a number outside the enumeration, which the boundary's reader never lets
// through, only a value made by hand can carry; it takes a harmless case.

CloseKind modelCloseKind(E::CloseKind kind) {
    switch (kind) {
        case E::CloseKind::dropped: return CloseKind::dropped;
        case E::CloseKind::unreachable: return CloseKind::unreachable;
        case E::CloseKind::noPath: return CloseKind::noPath;
        case E::CloseKind::hostUnknown: return CloseKind::hostUnknown;
        case E::CloseKind::hostUnverified: return CloseKind::hostUnverified;
        case E::CloseKind::hostGone: return CloseKind::hostGone;
        case E::CloseKind::hostStopped: return CloseKind::hostStopped;
        case E::CloseKind::refused: return CloseKind::refused;
        case E::CloseKind::declined: return CloseKind::declined;
        case E::CloseKind::noAnswer: return CloseKind::noAnswer;
        case E::CloseKind::passwordNeeded: return CloseKind::passwordNeeded;
        case E::CloseKind::wrongPassword: return CloseKind::wrongPassword;
        case E::CloseKind::passwordLocked: return CloseKind::passwordLocked;
        case E::CloseKind::noPassword: return CloseKind::noPassword;
        case E::CloseKind::fault: return CloseKind::fault;
        case E::CloseKind::stopped: return CloseKind::stopped;
    }
    return CloseKind::fault;
}

namespace {

In::PointerPhase mediaPhase(E::PointerPhase phase) {
    switch (phase) {
        case E::PointerPhase::move: return In::PointerPhase::move;
        case E::PointerPhase::down: return In::PointerPhase::down;
        case E::PointerPhase::up: return In::PointerPhase::up;
    }
    return In::PointerPhase::move;
}

In::Button mediaButton(E::MouseButton button) {
    switch (button) {
        case E::MouseButton::left: return In::Button::left;
        case E::MouseButton::right: return In::Button::right;
        case E::MouseButton::middle: return In::Button::middle;
    }
    return In::Button::left;
}

E::PointerPhase corePhase(In::PointerPhase phase) {
    switch (phase) {
        case In::PointerPhase::move: return E::PointerPhase::move;
        case In::PointerPhase::down: return E::PointerPhase::down;
        case In::PointerPhase::up: return E::PointerPhase::up;
    }
    return E::PointerPhase::move;
}

E::MouseButton coreButton(In::Button button) {
    switch (button) {
        case In::Button::left: return E::MouseButton::left;
        case In::Button::right: return E::MouseButton::right;
        case In::Button::middle: return E::MouseButton::middle;
    }
    return E::MouseButton::left;
}

}  // namespace

In mediaInput(const E::InputEvent& event) {
    return std::visit(
        Overload{
            [](const E::InputEvent::pointer& p) -> In {
                std::optional<In::Button> button;
                if (p.button) button = mediaButton(*p.button);
                return In::Pointer{mediaPhase(p.phase), button, p.x, p.y, p.clicks, p.modifiers};
            },
            [](const E::InputEvent::scroll& s) -> In { return In::Scroll{s.x, s.y, s.deltaX, s.deltaY, s.modifiers}; },
            [](const E::InputEvent::key& k) -> In { return In::Key{k.code, k.down, k.isModifier, k.modifiers}; },
            [](const E::InputEvent::text& t) -> In { return In::Text{t.text}; },
        },
        event.value);
}

E::InputEvent coreInput(const In& event) {
    return std::visit(
        Overload{
            [](const In::Pointer& p) -> E::InputEvent {
                std::optional<E::MouseButton> button;
                if (p.button) button = coreButton(*p.button);
                return {E::InputEvent::pointer{corePhase(p.phase), button, p.x, p.y, p.clicks, p.modifiers}};
            },
            [](const In::Scroll& s) -> E::InputEvent {
                return {E::InputEvent::scroll{s.x, s.y, s.deltaX, s.deltaY, s.modifiers}};
            },
            [](const In::Key& k) -> E::InputEvent {
                return {E::InputEvent::key{k.code, k.down, k.isModifier, k.modifiers}};
            },
            [](const In::Text& t) -> E::InputEvent { return {E::InputEvent::text{t.text}}; },
        },
        event.value);
}

}  // namespace Orbenvaile::live
