#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unicode/utf8.h>

#include <cmath>
#include <deque>
#include <mutex>
#include <vector>

#include "Orbenvaile/platform/x11_input/X11Input.hpp"
#include "OrbenvaileHelperAPI/InputModifiers.hpp"
#include "OrbenvaileMedia/KeyCodes.hpp"
#include "X11Support.hpp"

namespace Orbenvaile::x11 {
namespace {

namespace M = OrbenvaileHelperAPI::InputModifiers;
namespace KC = OrbenvaileMedia::KeyCodes;

constexpr std::uint16_t capsLockCode = 57;

std::optional<KeyCode> xKeyCode(std::uint16_t macCode) {
    auto hid = KC::hidUsage(macCode);
    if (!hid) return std::nullopt;
    auto x = KC::xKeyCodeForHidUsage(*hid);
    if (!x || *x < 8 || *x > 255) return std::nullopt;
    return static_cast<KeyCode>(*x);
}

unsigned xButton(control::InputPoster::Button b) {
    switch (b) {
        case control::InputPoster::Button::left: return 1;
        case control::InputPoster::Button::middle: return 2;
        case control::InputPoster::Button::right: return 3;
    }
    return 1;
}

// The X modifier mask that a flag's keys set in the usual keymaps: Alt is Option, Super Command.
unsigned xMask(std::uint64_t flag) {
    if (flag == M::shift) return ShiftMask;
    if (flag == M::control) return ControlMask;
    if (flag == M::option) return Mod1Mask;
    if (flag == M::command) return Mod4Mask;
    return 0;
}

KeySym keysymFor(UChar32 c) {
    if (c == '\n' || c == '\r') return XK_Return;
    if (c == '\t') return XK_Tab;
    if (c < 0x20 || c == 0x7F) return NoSymbol;
    if ((c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF)) return static_cast<KeySym>(c);
    return 0x01000000 | static_cast<KeySym>(c);
}

}  // namespace

struct X11InputPoster::Impl {
    explicit Impl(const std::string& name) : connection(name) {
        if (!connection.ok()) return;
        Display* d = connection.get();
        int event, error, major, minor;
        xtest = XTestQueryExtension(d, &event, &error, &major, &minor);
        findSpareKeyCodes();
    }

    ~Impl() {
        if (!connection.ok()) return;
        // Give the spare key codes back empty.
        for (const auto& slot : spare) {
            if (slot.symbol == NoSymbol) continue;
            KeySym none[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(connection.get(), slot.code, 2, none, 1);
        }
        XSync(connection.get(), False);
    }

    void findSpareKeyCodes() {
        Display* d = connection.get();
        int low = 0, high = 0, perCode = 0;
        XDisplayKeycodes(d, &low, &high);
        KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(low), high - low + 1, &perCode);
        if (!map) return;
        for (int code = low; code <= high; ++code) {
            bool empty = true;
            for (int i = 0; i < perCode; ++i) empty = empty && map[(code - low) * perCode + i] == NoSymbol;
            if (empty) spare.push_back({static_cast<KeyCode>(code), NoSymbol});
        }
        XFree(map);
    }

    // A spare key code that types `symbol`: one that has it already, else the one used longest
    // ago, remapped. Round-robin reuse keeps a code's mapping in place while a client may still
    // be reading the key press made on it.
    std::optional<KeyCode> codeFor(KeySym symbol) {
        if (spare.empty()) return std::nullopt;
        for (std::size_t i = 0; i < spare.size(); ++i) {
            if (spare[i].symbol != symbol) continue;
            auto slot = spare[i];
            spare.erase(spare.begin() + static_cast<std::ptrdiff_t>(i));
            spare.push_back(slot);
            return slot.code;
        }
        auto slot = spare.front();
        spare.pop_front();
        KeySym both[2] = {symbol, symbol};
        XChangeKeyboardMapping(connection.get(), slot.code, 2, both, 1);
        slot.symbol = symbol;
        spare.push_back(slot);
        return slot.code;
    }

    // Presses the modifier keys of `flags` that the display's state lacks, runs `post`, and
    // releases them again.
    template <class F>
    void withModifiers(std::uint64_t flags, F post) {
        Display* d = connection.get();
        std::vector<KeyCode> pressed;
        if (flags & (M::shift | M::control | M::option | M::command)) {
            XkbStateRec state{};
            XkbGetState(d, XkbUseCoreKbd, &state);
            for (const auto& mod : KC::modifierKeys()) {
                if (!(flags & mod.flag) || (state.mods & xMask(mod.flag))) continue;
                if (auto code = xKeyCode(mod.code)) {
                    XTestFakeKeyEvent(d, *code, True, CurrentTime);
                    pressed.push_back(*code);
                }
            }
        }
        post();
        for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
    }

    void moveTo(Point at) {
        XTestFakeMotionEvent(connection.get(), -1, static_cast<int>(std::floor(at.x)), static_cast<int>(std::floor(at.y)),
                             CurrentTime);
    }

    void clicks(unsigned positive, unsigned negative, std::int32_t pixels, std::int32_t& carry) {
        carry += pixels;
        const std::int32_t n = carry / pixelsPerClick;
        carry -= n * pixelsPerClick;
        const unsigned button = n > 0 ? positive : negative;
        for (std::int32_t i = 0; i < std::abs(n); ++i) {
            XTestFakeButtonEvent(connection.get(), button, True, CurrentTime);
            XTestFakeButtonEvent(connection.get(), button, False, CurrentTime);
        }
    }

    bool usable() const { return connection.ok() && xtest; }

    struct Slot {
        KeyCode code;
        KeySym symbol;
    };

    Connection connection;
    bool xtest = false;
    std::mutex mutex;
    std::deque<Slot> spare;
    std::int32_t carryVertical = 0;
    std::int32_t carryHorizontal = 0;
};

X11InputPoster::X11InputPoster(std::string displayName) : impl_(std::make_unique<Impl>(displayName)) {}
X11InputPoster::~X11InputPoster() = default;

void X11InputPoster::mouse(MouseAction action, Button button, Point at, std::int64_t, std::uint64_t flags) {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->usable()) return;
    Display* d = impl_->connection.get();
    impl_->moveTo(at);
    if (action == MouseAction::down || action == MouseAction::up) {
        const bool down = action == MouseAction::down;
        impl_->withModifiers(flags, [&] { XTestFakeButtonEvent(d, xButton(button), down, CurrentTime); });
    }
    XFlush(d);
}

void X11InputPoster::scroll(Point at, std::int32_t wheel1, std::int32_t wheel2, std::uint64_t flags) {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->usable()) return;
    impl_->moveTo(at);
    impl_->withModifiers(flags, [&] {
        // Positive wheel 1 scrolls up (button 4), positive wheel 2 left (button 6).
        impl_->clicks(4, 5, wheel1, impl_->carryVertical);
        impl_->clicks(6, 7, wheel2, impl_->carryHorizontal);
    });
    XFlush(impl_->connection.get());
}

void X11InputPoster::key(std::uint16_t code, bool down, bool isModifier, std::uint64_t flags) {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->usable()) return;
    Display* d = impl_->connection.get();
    auto x = xKeyCode(code);
    if (!x) return;
    if (isModifier && code == capsLockCode) {
        // The peer sends Caps Lock's new state; X toggles it with a press and a release.
        XkbStateRec state{};
        XkbGetState(d, XkbUseCoreKbd, &state);
        const bool on = state.locked_mods & LockMask;
        const bool wanted = (flags & M::capsLock) != 0;
        if (on != wanted) {
            XTestFakeKeyEvent(d, *x, True, CurrentTime);
            XTestFakeKeyEvent(d, *x, False, CurrentTime);
        }
    } else if (isModifier || !down) {
        XTestFakeKeyEvent(d, *x, down, CurrentTime);
    } else {
        impl_->withModifiers(flags, [&] { XTestFakeKeyEvent(d, *x, True, CurrentTime); });
    }
    XFlush(d);
}

void X11InputPoster::text(std::string_view utf8) {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->usable()) return;
    Display* d = impl_->connection.get();
    const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto length = static_cast<std::int32_t>(utf8.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) continue;
        const KeySym symbol = keysymFor(c);
        if (symbol == NoSymbol) continue;
        auto code = impl_->codeFor(symbol);
        if (!code) return;
        XTestFakeKeyEvent(d, *code, True, CurrentTime);
        XTestFakeKeyEvent(d, *code, False, CurrentTime);
    }
    XFlush(d);
}

void X11InputPoster::sync() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->connection.ok()) XSync(impl_->connection.get(), False);
}

}  // namespace Orbenvaile::x11
