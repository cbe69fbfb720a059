// The keys and buttons an input producer has pressed and not yet released, so that everything can
// be released when input stops.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "OrbenvaileMedia/InputEvent.hpp"

namespace OrbenvaileMedia {

struct HeldInputs {
    // Held keys; the value is the press's isModifier.
    std::map<std::uint16_t, bool> keys;
    // Held buttons in the order pressed, no repeats.
    std::vector<InputEvent::Button> buttons;
    // The last normalised pointer position seen.
    double pointerX = 0.5;
    double pointerY = 0.5;

    bool isEmpty() const { return keys.empty() && buttons.empty(); }

    // Notes one event that is being sent. Caps lock (57) is never held.
    void record(const InputEvent& event);
    // The events that release everything held, in sending order: buttons, then plain keys, then
    // modifier keys (each with the flags still held after it); empties the record.
    std::vector<InputEvent> releaseAll();
};

}  // namespace OrbenvaileMedia
