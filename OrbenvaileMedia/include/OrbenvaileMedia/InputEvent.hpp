// What the viewer does to a remote picture, before the live core turns it into the core's input
// records: pointer, scroll and key events and drawn pieces. Positions are normalised to the remote
// picture (0 to 1 from its top-left corner), so they do not depend on the window or letterboxing.
// Key codes and modifier bits keep the peer's meaning: macOS virtual key codes and AppKit's
// device-independent modifier bits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace OrbenvaileMedia {

namespace InputModifiers {
inline constexpr std::uint64_t capsLock = 0x10000;
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t function = 0x800000;
inline constexpr std::uint64_t all = 0x9F0000;

// The flag a modifier key (virtual key codes 54 to 63) stands for; none for any other key.
std::optional<std::uint64_t> flag(std::uint16_t keyCode);
}  // namespace InputModifiers

struct InputEvent {
    enum class PointerPhase { move, down, up };
    enum class Button { left, right, middle };

    struct Pointer {
        PointerPhase phase = PointerPhase::move;
        std::optional<Button> button;
        double x = 0;
        double y = 0;
        std::int64_t clicks = 1;  // 1 for moves
        std::uint64_t modifiers = 0;
        bool operator==(const Pointer&) const = default;
    };
    struct Scroll {
        double x = 0;
        double y = 0;
        double deltaX = 0;
        double deltaY = 0;
        std::uint64_t modifiers = 0;
        bool operator==(const Scroll&) const = default;
    };
    struct Key {
        std::uint16_t code = 0;  // macOS virtual key code
        bool down = false;
        bool isModifier = false;      // a modifier key changing state
        std::uint64_t modifiers = 0;  // the flags in force after the event
        bool operator==(const Key&) const = default;
    };
    struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
    };

    std::variant<Pointer, Scroll, Key, Text> value;

    InputEvent(Pointer p) : value(p) {}
    InputEvent(Scroll s) : value(s) {}
    InputEvent(Key k) : value(k) {}
    InputEvent(Text t) : value(std::move(t)) {}

    const Pointer* pointer() const { return std::get_if<Pointer>(&value); }
    const Scroll* scroll() const { return std::get_if<Scroll>(&value); }
    const Key* key() const { return std::get_if<Key>(&value); }
    const Text* text() const { return std::get_if<Text>(&value); }

    bool operator==(const InputEvent&) const = default;
};

// "move", "down", "up" and "left", "right", "middle"; any other text gives none.
std::string_view rawValue(InputEvent::PointerPhase phase);
std::string_view rawValue(InputEvent::Button button);
std::optional<InputEvent::PointerPhase> pointerPhaseFromRaw(std::string_view raw);
std::optional<InputEvent::Button> buttonFromRaw(std::string_view raw);

// One piece of a line drawn on the remote picture.
struct DrawPiece {
    struct Point {
        double x = 0;
        double y = 0;
        bool operator==(const Point&) const = default;
    };
    std::uint32_t stroke = 0;   // a new stroke takes the next number
    std::vector<Point> points;  // the stroke's new points; may be empty
    std::optional<bool> end;    // true on the stroke's last piece
    bool operator==(const DrawPiece&) const = default;
};

}  // namespace OrbenvaileMedia
