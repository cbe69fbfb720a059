#include "OrbenvaileMedia/InputEvent.hpp"

namespace OrbenvaileMedia {

std::optional<std::uint64_t> InputModifiers::flag(std::uint16_t keyCode) {
    switch (keyCode) {
        case 54:
        case 55: return command;
        case 56:
        case 60: return shift;
        case 57: return capsLock;
        case 58:
        case 61: return option;
        case 59:
        case 62: return control;
        case 63: return function;
        default: return std::nullopt;
    }
}

std::string_view rawValue(InputEvent::PointerPhase phase) {
    switch (phase) {
        case InputEvent::PointerPhase::move: return "move";
        case InputEvent::PointerPhase::down: return "down";
        case InputEvent::PointerPhase::up: return "up";
    }
    return "move";
}

std::string_view rawValue(InputEvent::Button button) {
    switch (button) {
        case InputEvent::Button::left: return "left";
        case InputEvent::Button::right: return "right";
        case InputEvent::Button::middle: return "middle";
    }
    return "left";
}

std::optional<InputEvent::PointerPhase> pointerPhaseFromRaw(std::string_view raw) {
    for (auto p : {InputEvent::PointerPhase::move, InputEvent::PointerPhase::down, InputEvent::PointerPhase::up})
        if (rawValue(p) == raw) return p;
    return std::nullopt;
}

std::optional<InputEvent::Button> buttonFromRaw(std::string_view raw) {
    for (auto b : {InputEvent::Button::left, InputEvent::Button::right, InputEvent::Button::middle})
        if (rawValue(b) == raw) return b;
    return std::nullopt;
}

}  // namespace OrbenvaileMedia
