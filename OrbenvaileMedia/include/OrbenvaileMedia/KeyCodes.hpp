// Keyboard tables: USB HID keyboard usages to macOS virtual key codes (the codes a peer speaks),
// the keys that type each printable ASCII character on a US keyboard, the full event sequence of
// a keystroke with modifiers, and X key codes (evdev code + 8) to and from HID usages.
//
// By these tables the X modifier keys land on the Mac ones: Super (left and right meta) is
// Command and Alt is Option. Every table is built once, thread-safely, on first use.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "OrbenvaileMedia/InputEvent.hpp"

namespace OrbenvaileMedia::KeyCodes {

struct HidToVirtual {
    int hid;             // usage on the HID keyboard page
    std::uint16_t code;  // macOS virtual key code of the same key
};
// The 102 pairs, in usage order.
std::span<const HidToVirtual> hidToVirtual();

struct ModifierKey {
    std::uint64_t flag;
    std::uint16_t code;
};
// (control, 59), (option, 58), (shift, 56), (command, 55): the order a stroke presses them in.
std::span<const ModifierKey> modifierKeys();

std::optional<std::uint16_t> virtualKey(int hidUsage);
// The usage of a virtual key code; where two usages share one code (42: backslash and non-US
// hash), the lower usage.
std::optional<int> hidUsage(std::uint16_t virtualKey);

struct UsKey {
    std::uint16_t code;
    bool shift;
    bool operator==(const UsKey&) const = default;
};
// The 95 printable ASCII characters; none for anything else (return and tab included).
std::optional<UsKey> usKey(char32_t character);

// The key events of pressing and releasing `code` with the flags `modifiers` held, pressing (and
// afterwards releasing) the modifier keys of flags not in `alreadyDown`. Caps lock and function
// have no key here and are neither pressed nor added.
std::vector<InputEvent> stroke(std::uint16_t code, std::uint64_t modifiers, std::uint64_t alreadyDown);

// X key codes are the Linux evdev codes plus 8. Two usages (49 and 50) share one evdev key; its X
// key code reads back as 49.
std::optional<int> hidUsageForXKeyCode(int xKeyCode);
std::optional<int> xKeyCodeForHidUsage(int hidUsage);

struct HidToXKey {
    int hid;
    int xKeyCode;
};
// Every pair the X table holds, in usage order.
std::span<const HidToXKey> hidToXKey();

}  // namespace OrbenvaileMedia::KeyCodes
