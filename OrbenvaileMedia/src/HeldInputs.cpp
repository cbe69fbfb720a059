#include "OrbenvaileMedia/HeldInputs.hpp"

#include <algorithm>

namespace OrbenvaileMedia {

namespace {
constexpr std::uint16_t capsLockKey = 57;
}

void HeldInputs::record(const InputEvent& event) {
    if (const auto* p = event.pointer()) {
        pointerX = p->x;
        pointerY = p->y;
        if (!p->button) return;
        if (p->phase == InputEvent::PointerPhase::down) {
            if (std::find(buttons.begin(), buttons.end(), *p->button) == buttons.end()) buttons.push_back(*p->button);
        } else if (p->phase == InputEvent::PointerPhase::up) {
            std::erase(buttons, *p->button);
        }
    } else if (const auto* s = event.scroll()) {
        pointerX = s->x;
        pointerY = s->y;
    } else if (const auto* k = event.key()) {
        if (k->code == capsLockKey) return;
        if (k->down)
            keys[k->code] = k->isModifier;
        else
            keys.erase(k->code);
    }
}

std::vector<InputEvent> HeldInputs::releaseAll() {
    std::uint64_t held = 0;
    for (const auto& [code, isModifier] : keys)
        if (isModifier) held |= InputModifiers::flag(code).value_or(0);

    std::vector<InputEvent> events;
    for (auto button : buttons)
        events.emplace_back(InputEvent::Pointer{InputEvent::PointerPhase::up, button, pointerX, pointerY, 1, held});
    for (const auto& [code, isModifier] : keys)
        if (!isModifier) events.emplace_back(InputEvent::Key{code, false, false, held});
    std::uint64_t remaining = held;
    for (const auto& [code, isModifier] : keys) {
        if (!isModifier) continue;
        remaining &= ~InputModifiers::flag(code).value_or(0);
        events.emplace_back(InputEvent::Key{code, false, true, remaining});
    }
    keys.clear();
    buttons.clear();
    return events;
}

}  // namespace OrbenvaileMedia
