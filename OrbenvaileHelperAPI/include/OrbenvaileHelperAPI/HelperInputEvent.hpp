// One input event of a viewer who controls this computer: a pointer event, a scroll, a key or a
// piece of text. Every value comes from a peer; sanitized() bounds it before anything uses it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "OrbenvaileMedia/InputEvent.hpp"

namespace OrbenvaileHelperAPI {

struct HelperInputEvent {
    // The viewer's enumerations, with their raw texts ("move", "down", "up"; "left", "right",
    // "middle").
    using PointerPhase = OrbenvaileMedia::InputEvent::PointerPhase;
    using Button = OrbenvaileMedia::InputEvent::Button;

    static constexpr double maxScrollDelta = 10000;
    static constexpr std::int64_t maxClicks = 3;
    // UTF-16 code units, as the peer counts them.
    static constexpr std::int64_t maxTextLength = 256;

    struct Pointer {
        PointerPhase phase = PointerPhase::move;
        // For a move, the button held while dragging; for a press or release, absent means left.
        std::optional<Button> button;
        double x = 0;  // fractions of the display, 0 at the left and top
        double y = 0;
        std::int64_t clicks = 1;
        std::uint64_t modifiers = 0;
        bool operator==(const Pointer&) const = default;
    };
    struct Scroll {
        double x = 0;
        double y = 0;
        double deltaX = 0;  // pixels; positive scrolls left
        double deltaY = 0;  // pixels; positive scrolls up
        std::uint64_t modifiers = 0;
        bool operator==(const Scroll&) const = default;

        // Whole pixels of a distance: clamped to the bound, halves away from zero, 0 for NaN.
        static std::int32_t wheelPixels(double distance);
    };
    struct Key {
        std::uint16_t code = 0;  // the peer's virtual key code
        bool down = false;
        bool isModifier = false;
        std::uint64_t modifiers = 0;
        bool operator==(const Key&) const = default;
    };
    struct Text {
        std::string text;  // UTF-8
        bool operator==(const Text&) const = default;
    };

    std::variant<Pointer, Scroll, Key, Text> value;

    HelperInputEvent(Pointer p) : value(p) {}
    HelperInputEvent(Scroll s) : value(s) {}
    HelperInputEvent(Key k) : value(k) {}
    HelperInputEvent(Text t) : value(std::move(t)) {}
    static HelperInputEvent text(std::string text) { return HelperInputEvent(Text{std::move(text)}); }

    const Pointer* pointer() const { return std::get_if<Pointer>(&value); }
    const Scroll* scroll() const { return std::get_if<Scroll>(&value); }
    const Key* key() const { return std::get_if<Key>(&value); }
    const Text* textValue() const { return std::get_if<Text>(&value); }

    // The safe copy: positions clamped to 0..1, clicks to 1..3, distances to the bound, modifiers
    // masked to the six flags, text cut to 256 UTF-16 units (never inside a surrogate pair) with
    // bad UTF-8 replaced by U+FFFD. None for a pointer or scroll holding a number that is not
    // finite. Applying it twice gives the same event.
    std::optional<HelperInputEvent> sanitized() const;

    bool operator==(const HelperInputEvent&) const = default;
};

using OrbenvaileMedia::buttonFromRaw;
using OrbenvaileMedia::pointerPhaseFromRaw;
using OrbenvaileMedia::rawValue;

}  // namespace OrbenvaileHelperAPI
