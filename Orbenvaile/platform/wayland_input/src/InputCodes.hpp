// The peer's key codes, buttons and characters as Wayland and evdev name them.
#pragma once

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <optional>

#include "Orbenvaile/control/InputPoster.hpp"
#include "OrbenvaileHelperAPI/InputModifiers.hpp"
#include "OrbenvaileMedia/KeyCodes.hpp"

namespace Orbenvaile::wayland {

inline constexpr std::uint16_t capsLockCode = 57;

// The evdev code of a peer's key: its HID usage, then the X key code less 8.
inline std::optional<int> evdevKey(std::uint16_t macCode) {
    namespace KC = OrbenvaileMedia::KeyCodes;
    auto hid = KC::hidUsage(macCode);
    if (!hid) return std::nullopt;
    auto x = KC::xKeyCodeForHidUsage(*hid);
    if (!x || *x <= 8 || *x > 255 + 8) return std::nullopt;
    return *x - 8;
}

inline std::uint32_t evdevButton(control::InputPoster::Button b) {
    switch (b) {
        case control::InputPoster::Button::left: return BTN_LEFT;
        case control::InputPoster::Button::middle: return BTN_MIDDLE;
        case control::InputPoster::Button::right: return BTN_RIGHT;
    }
    return BTN_LEFT;
}

// The xkb modifier a flag's keys set in the usual keymaps: Alt is Option, Super Command.
inline const char* xkbModifier(std::uint64_t flag) {
    namespace M = OrbenvaileHelperAPI::InputModifiers;
    if (flag == M::shift) return XKB_MOD_NAME_SHIFT;
    if (flag == M::control) return XKB_MOD_NAME_CTRL;
    if (flag == M::option) return XKB_MOD_NAME_ALT;
    if (flag == M::command) return XKB_MOD_NAME_LOGO;
    return "";
}

// The keysym that types a character; none (0) for control characters.
inline xkb_keysym_t keysymFor(std::int32_t c) {
    if (c == '\n' || c == '\r') return XKB_KEY_Return;
    if (c == '\t') return XKB_KEY_Tab;
    if (c < 0x20 || c == 0x7F) return XKB_KEY_NoSymbol;
    return xkb_utf32_to_keysym(static_cast<std::uint32_t>(c));
}

}  // namespace Orbenvaile::wayland
