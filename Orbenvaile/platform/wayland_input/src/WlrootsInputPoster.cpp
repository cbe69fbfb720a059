#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <unicode/utf8.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

#include "InputCodes.hpp"
#include "Orbenvaile/platform/wayland_input/WaylandInput.hpp"
#include "OrbenvaileHelperAPI/InputModifiers.hpp"
#include "OrbenvaileMedia/KeyCodes.hpp"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace Orbenvaile::wayland {
namespace {

namespace M = OrbenvaileHelperAPI::InputModifiers;
namespace KC = OrbenvaileMedia::KeyCodes;

std::uint32_t nowMs() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The keymap as a file the compositor maps.
int keymapFile(const std::string& text) {
    const int fd = memfd_create("orbenvaile-keymap", MFD_CLOEXEC);
    if (fd < 0) return -1;
    if (write(fd, text.c_str(), text.size() + 1) != static_cast<ssize_t>(text.size() + 1)) {
        close(fd);
        return -1;
    }
    return fd;
}

struct Output {
    wl_output* output = nullptr;
    zxdg_output_v1* xdg = nullptr;
    std::uint32_t name = 0;
    int x = 0, y = 0, width = 0, height = 0;  // logical
};

}  // namespace

struct WlrootsInputPoster::Impl {
    explicit Impl(const std::string& socket) {
        display = wl_display_connect(socket.empty() ? nullptr : socket.c_str());
        if (!display) return;
        registry = wl_display_get_registry(display);
        static const wl_registry_listener listener = {
            [](void* data, wl_registry* r, std::uint32_t name, const char* interface, std::uint32_t version) {
                static_cast<Impl*>(data)->global(r, name, interface, version);
            },
            [](void* data, wl_registry*, std::uint32_t name) { static_cast<Impl*>(data)->globalRemoved(name); }};
        wl_registry_add_listener(registry, &listener, this);
        wl_display_roundtrip(display);
        if (!seat || !pointerManager || !keyboardManager) return;
        pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointerManager, seat);
        keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboardManager, seat);
        context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        if (context) {
            xkb_rule_names names{};
            baseKeymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        }
        if (!baseKeymap || !useKeymap(baseKeymap)) return;
        wl_display_roundtrip(display);  // the outputs' logical places
        ok = pointer && keyboard && wl_display_get_error(display) == 0;
    }

    ~Impl() {
        if (!display) return;
        if (keyboard) {
            releaseAll();
            zwp_virtual_keyboard_v1_destroy(keyboard);
        }
        if (pointer) zwlr_virtual_pointer_v1_destroy(pointer);
        for (auto& o : outputs) {
            if (o.xdg) zxdg_output_v1_destroy(o.xdg);
            wl_output_destroy(o.output);
        }
        if (xdgOutputManager) zxdg_output_manager_v1_destroy(xdgOutputManager);
        if (pointerManager) zwlr_virtual_pointer_manager_v1_destroy(pointerManager);
        if (keyboardManager) zwp_virtual_keyboard_manager_v1_destroy(keyboardManager);
        if (seat) wl_seat_destroy(seat);
        wl_registry_destroy(registry);
        wl_display_roundtrip(display);
        wl_display_disconnect(display);
        if (state) xkb_state_unref(state);
        if (keymap && keymap != baseKeymap) xkb_keymap_unref(keymap);
        if (baseKeymap) xkb_keymap_unref(baseKeymap);
        if (context) xkb_context_unref(context);
    }

    void global(wl_registry* r, std::uint32_t name, const char* interface, std::uint32_t version) {
        const std::string i = interface;
        if (i == wl_seat_interface.name && !seat) {
            seat = static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, 1));
        } else if (i == zwlr_virtual_pointer_manager_v1_interface.name) {
            pointerManager = static_cast<zwlr_virtual_pointer_manager_v1*>(
                wl_registry_bind(r, name, &zwlr_virtual_pointer_manager_v1_interface, std::min(version, 2u)));
        } else if (i == zwp_virtual_keyboard_manager_v1_interface.name) {
            keyboardManager = static_cast<zwp_virtual_keyboard_manager_v1*>(
                wl_registry_bind(r, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
        } else if (i == zxdg_output_manager_v1_interface.name) {
            xdgOutputManager = static_cast<zxdg_output_manager_v1*>(
                wl_registry_bind(r, name, &zxdg_output_manager_v1_interface, std::min(version, 2u)));
            for (auto& o : outputs) watchLogical(o);
        } else if (i == wl_output_interface.name) {
            Output o;
            o.name = name;
            o.output = static_cast<wl_output*>(wl_registry_bind(r, name, &wl_output_interface, 1));
            outputs.push_back(o);
            watchLogical(outputs.back());
        }
    }

    void globalRemoved(std::uint32_t name) {
        for (auto it = outputs.begin(); it != outputs.end(); ++it) {
            if (it->name != name) continue;
            if (it->xdg) zxdg_output_v1_destroy(it->xdg);
            wl_output_destroy(it->output);
            outputs.erase(it);
            return;
        }
    }

    void watchLogical(Output& o) {
        if (!xdgOutputManager || o.xdg) return;
        o.xdg = zxdg_output_manager_v1_get_xdg_output(xdgOutputManager, o.output);
        static const zxdg_output_v1_listener listener = {
            [](void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
                auto* o = static_cast<Output*>(data);
                o->x = x;
                o->y = y;
            },
            [](void* data, zxdg_output_v1*, std::int32_t w, std::int32_t h) {
                auto* o = static_cast<Output*>(data);
                o->width = w;
                o->height = h;
            },
            [](void*, zxdg_output_v1*) {}, [](void*, zxdg_output_v1*, const char*) {},
            [](void*, zxdg_output_v1*, const char*) {}};
        // The outputs vector holds the Output for the object's life: reserve keeps it in place.
        zxdg_output_v1_add_listener(o.xdg, &listener, &o);
    }

    bool useKeymap(xkb_keymap* map) {
        char* text = xkb_keymap_get_as_string(map, XKB_KEYMAP_FORMAT_TEXT_V1);
        if (!text) return false;
        const std::string s(text);
        std::free(text);
        const int fd = keymapFile(s);
        if (fd < 0) return false;
        zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                       static_cast<std::uint32_t>(s.size() + 1));
        close(fd);
        if (keymap && keymap != baseKeymap) xkb_keymap_unref(keymap);
        keymap = map;
        if (state) xkb_state_unref(state);
        state = xkb_state_new(map);
        sentMods = {};
        return state != nullptr;
    }

    // Takes in what the compositor sent (output changes) without waiting.
    void pump() {
        while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
        wl_display_flush(display);
        pollfd p{wl_display_get_fd(display), POLLIN, 0};
        if (poll(&p, 1, 0) > 0)
            wl_display_read_events(display);
        else
            wl_display_cancel_read(display);
        wl_display_dispatch_pending(display);
    }

    bool usable() const { return ok && wl_display_get_error(display) == 0; }

    // The layout's bounding box, in logical pixels.
    struct Box {
        int x = 0, y = 0, width = 0, height = 0;
    };
    Box layout() const {
        int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
        for (const auto& o : outputs) {
            if (o.width <= 0 || o.height <= 0) continue;
            left = std::min(left, o.x);
            top = std::min(top, o.y);
            right = std::max(right, o.x + o.width);
            bottom = std::max(bottom, o.y + o.height);
        }
        if (left > right) return {};
        return {left, top, right - left, bottom - top};
    }

    void moveTo(Point at) {
        const Box box = layout();
        if (box.width <= 0) return;
        const double x = std::clamp(std::floor(at.x) - box.x, 0.0, double(box.width - 1));
        const double y = std::clamp(std::floor(at.y) - box.y, 0.0, double(box.height - 1));
        zwlr_virtual_pointer_v1_motion_absolute(pointer, nowMs(), static_cast<std::uint32_t>(x),
                                                static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(box.width),
                                                static_cast<std::uint32_t>(box.height));
        zwlr_virtual_pointer_v1_frame(pointer);
    }

    void sendKey(int evdev, bool down) {
        zwp_virtual_keyboard_v1_key(keyboard, nowMs(), static_cast<std::uint32_t>(evdev),
                                    down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
        xkb_state_update_key(state, static_cast<xkb_keycode_t>(evdev + 8), down ? XKB_KEY_DOWN : XKB_KEY_UP);
        if (down)
            pressed.push_back(evdev);
        else
            std::erase(pressed, evdev);
        const Mods now{xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED),
                       xkb_state_serialize_mods(state, XKB_STATE_MODS_LATCHED),
                       xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED),
                       xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE)};
        if (now != sentMods) {
            zwp_virtual_keyboard_v1_modifiers(keyboard, now.depressed, now.latched, now.locked, now.group);
            sentMods = now;
        }
    }

    void releaseAll() {
        while (!pressed.empty()) sendKey(pressed.back(), false);
    }

    bool active(const char* modifier) const {
        return xkb_state_mod_name_is_active(state, modifier, XKB_STATE_MODS_EFFECTIVE) > 0;
    }

    // Presses the modifier keys of `flags` that are not held, runs `post`, and releases them.
    template <class F>
    void withModifiers(std::uint64_t flags, F post) {
        std::vector<int> held;
        for (const auto& mod : KC::modifierKeys()) {
            if (!(flags & mod.flag) || active(xkbModifier(mod.flag))) continue;
            if (auto code = evdevKey(mod.code)) {
                sendKey(*code, true);
                held.push_back(*code);
            }
        }
        post();
        for (auto it = held.rbegin(); it != held.rend(); ++it) sendKey(*it, false);
    }

    void clicks(std::uint32_t axis, std::int32_t pixels, std::int32_t& carry) {
        carry += pixels;
        const std::int32_t n = carry / pixelsPerClick;
        carry -= n * pixelsPerClick;
        if (n == 0) return;
        // Wheel 1 is positive up and wheel 2 positive left; Wayland's axes grow down and right.
        const std::int32_t steps = -n;
        zwlr_virtual_pointer_v1_axis_source(pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
        zwlr_virtual_pointer_v1_axis_discrete(pointer, nowMs(), axis, wl_fixed_from_int(steps * 15), steps);
        zwlr_virtual_pointer_v1_frame(pointer);
    }

    // The keycode and level of `keysym` in the current keymap (level 0 or 1 of the first layout).
    std::optional<std::pair<int, bool>> find(xkb_keysym_t keysym) const {
        const xkb_keycode_t low = xkb_keymap_min_keycode(keymap), high = xkb_keymap_max_keycode(keymap);
        for (xkb_keycode_t code = low; code <= high && code < 256 + 8; ++code)
            for (xkb_level_index_t level = 0; level < 2; ++level) {
                const xkb_keysym_t* syms = nullptr;
                if (xkb_keymap_key_get_syms_by_level(keymap, code, 0, level, &syms) == 1 && syms[0] == keysym)
                    return std::pair{int(code) - 8, level == 1};
            }
        return std::nullopt;
    }

    // A keymap of its own that types `keysyms` on key codes 9 onwards (evdev 1 onwards).
    xkb_keymap* keymapFor(const std::vector<xkb_keysym_t>& keysyms) {
        std::string codes, symbols;
        for (std::size_t i = 0; i < keysyms.size(); ++i) {
            char name[64];
            if (xkb_keysym_get_name(keysyms[i], name, sizeof name) <= 0) continue;
            codes += "<K" + std::to_string(i) + "> = " + std::to_string(9 + i) + ";\n";
            symbols += "key <K" + std::to_string(i) + "> { [ " + name + " ] };\n";
        }
        const std::string text = "xkb_keymap {\nxkb_keycodes \"orbenvaile\" {\nminimum = 8;\nmaximum = " +
                                 std::to_string(9 + keysyms.size()) + ";\n" + codes +
                                 "};\nxkb_types \"orbenvaile\" { include \"complete\" };\n"
                                 "xkb_compatibility \"orbenvaile\" { include \"complete\" };\n"
                                 "xkb_symbols \"orbenvaile\" {\n" +
                                 symbols + "};\n};\n";
        return xkb_keymap_new_from_string(context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                          XKB_KEYMAP_COMPILE_NO_FLAGS);
    }

    struct Mods {
        std::uint32_t depressed = 0, latched = 0, locked = 0, group = 0;
        bool operator==(const Mods&) const = default;
    };

    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    zwlr_virtual_pointer_manager_v1* pointerManager = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboardManager = nullptr;
    zxdg_output_manager_v1* xdgOutputManager = nullptr;
    zwlr_virtual_pointer_v1* pointer = nullptr;
    zwp_virtual_keyboard_v1* keyboard = nullptr;
    std::vector<Output> outputs = [] {
        std::vector<Output> v;
        v.reserve(64);
        return v;
    }();
    xkb_context* context = nullptr;
    xkb_keymap* baseKeymap = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;
    Mods sentMods;
    std::vector<int> pressed;
    bool ok = false;
    std::mutex mutex;
    std::int32_t carryVertical = 0;
    std::int32_t carryHorizontal = 0;
};

WlrootsInputPoster::WlrootsInputPoster(std::string socket) : impl_(std::make_unique<Impl>(socket)) {}
WlrootsInputPoster::~WlrootsInputPoster() = default;

bool WlrootsInputPoster::usable() const { return impl_->usable(); }

bool WlrootsInputPoster::offeredBy(const std::string& socket) {
    Impl probe(socket);
    return probe.usable();
}

void WlrootsInputPoster::mouse(MouseAction action, Button button, Point at, std::int64_t, std::uint64_t flags) {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->usable()) return;
    impl_->pump();
    impl_->moveTo(at);
    if (action == MouseAction::down || action == MouseAction::up) {
        const bool down = action == MouseAction::down;
        impl_->withModifiers(flags, [&] {
            zwlr_virtual_pointer_v1_button(impl_->pointer, nowMs(), evdevButton(button),
                                           down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
            zwlr_virtual_pointer_v1_frame(impl_->pointer);
        });
    }
    wl_display_flush(impl_->display);
}

void WlrootsInputPoster::scroll(Point at, std::int32_t wheel1, std::int32_t wheel2, std::uint64_t flags) {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->usable()) return;
    impl_->pump();
    impl_->moveTo(at);
    impl_->withModifiers(flags, [&] {
        impl_->clicks(WL_POINTER_AXIS_VERTICAL_SCROLL, wheel1, impl_->carryVertical);
        impl_->clicks(WL_POINTER_AXIS_HORIZONTAL_SCROLL, wheel2, impl_->carryHorizontal);
    });
    wl_display_flush(impl_->display);
}

void WlrootsInputPoster::key(std::uint16_t code, bool down, bool isModifier, std::uint64_t flags) {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->usable()) return;
    auto evdev = evdevKey(code);
    if (!evdev) return;
    if (isModifier && code == capsLockCode) {
        // The peer sends Caps Lock's new state; a press and a release toggle it.
        if (impl_->active(XKB_MOD_NAME_CAPS) != ((flags & M::capsLock) != 0)) {
            impl_->sendKey(*evdev, true);
            impl_->sendKey(*evdev, false);
        }
    } else if (isModifier || !down) {
        impl_->sendKey(*evdev, down);
    } else {
        impl_->withModifiers(flags, [&] { impl_->sendKey(*evdev, true); });
    }
    wl_display_flush(impl_->display);
}

void WlrootsInputPoster::text(std::string_view utf8) {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->usable()) return;
    std::vector<xkb_keysym_t> keysyms;
    const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto length = static_cast<std::int32_t>(utf8.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) continue;
        if (const auto keysym = keysymFor(c)) keysyms.push_back(keysym);
    }
    if (keysyms.empty()) return;
    // Held keys would change what the typed keys mean.
    impl_->releaseAll();
    bool all = true;
    for (auto k : keysyms) all = all && impl_->find(k).has_value();
    std::vector<xkb_keysym_t> distinct;
    if (!all) {
        distinct = keysyms;
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        xkb_keymap* own = impl_->keymapFor(distinct);
        if (!own || !impl_->useKeymap(own)) {
            if (own) xkb_keymap_unref(own);
            return;
        }
    }
    for (auto k : keysyms) {
        const auto place = impl_->find(k);
        if (!place) continue;
        impl_->withModifiers(place->second ? M::shift : 0, [&] {
            impl_->sendKey(place->first, true);
            impl_->sendKey(place->first, false);
        });
    }
    if (!all) impl_->useKeymap(impl_->baseKeymap);
    wl_display_flush(impl_->display);
}

void WlrootsInputPoster::sync() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->display) wl_display_roundtrip(impl_->display);
}

}  // namespace Orbenvaile::wayland
