// The Wayland test client: one xdg-shell window showing the known picture (ProbePicture.hpp) at
// whatever size the compositor gives it, printing every pointer and keyboard event it receives,
// one line each:
//   configure W H | ready | enter X Y | leave | motion X Y | button CODE pressed|released |
//   axis AXIS VALUE | discrete AXIS STEPS | keyboard | key CODE pressed|released |
//   modifiers DEPRESSED LATCHED LOCKED GROUP | text UTF8 (what a pressed key types by the
//   keymap the compositor sent)
// A line "redraw" on standard input commits the picture again with full damage (the compositor
// sends capture frames only for damage); end of input ends the client.
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testing/wayland/ProbePicture.hpp"
#include "xdg-shell-client-protocol.h"

namespace {

wl_compositor* compositor = nullptr;
wl_shm* shm = nullptr;
wl_seat* seat = nullptr;
xdg_wm_base* wmBase = nullptr;
wl_surface* surface = nullptr;
wl_pointer* pointer = nullptr;
wl_keyboard* keyboard = nullptr;
wl_buffer* buffer = nullptr;
int pendingW = 0, pendingH = 0, width = 0, height = 0;
bool running = true, ready = false;
xkb_context* xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
xkb_keymap* keymap = nullptr;
xkb_state* keyState = nullptr;

void out(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::putchar('\n');
    std::fflush(stdout);
}

void bufferRelease(void*, wl_buffer* b) { wl_buffer_destroy(b); }
const wl_buffer_listener bufferListener = {bufferRelease};

void draw() {
    if (width <= 0 || height <= 0) return;
    const int stride = width * 4;
    const int size = stride * height;
    const int fd = memfd_create("orbenvaile-probe", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) < 0) {
        std::perror("memfd");
        std::exit(1);
    }
    auto* pixels = static_cast<std::uint32_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (pixels == MAP_FAILED) {
        std::perror("mmap");
        std::exit(1);
    }
    // Worked out once per size: redraws come many times a second.
    static std::vector<std::uint32_t> picture;
    static int pictureW = 0, pictureH = 0;
    if (pictureW != width || pictureH != height) {
        picture.resize(static_cast<std::size_t>(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                picture[static_cast<std::size_t>(y) * width + x] =
                    0xFF000000u | OrbenvaileWaylandTesting::probeColour(x, y, width, height);
        pictureW = width;
        pictureH = height;
    }
    std::memcpy(pixels, picture.data(), static_cast<std::size_t>(size));
    munmap(pixels, size);
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size);
    buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_buffer_add_listener(buffer, &bufferListener, nullptr);
    wl_shm_pool_destroy(pool);
    close(fd);
    wl_surface_attach(surface, buffer, 0, 0);
    wl_surface_damage_buffer(surface, 0, 0, width, height);
    wl_surface_commit(surface);
}

void wmPing(void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener wmListener = {wmPing};

void surfaceConfigure(void*, xdg_surface* xs, uint32_t serial) {
    xdg_surface_ack_configure(xs, serial);
    width = pendingW > 0 ? pendingW : 640;
    height = pendingH > 0 ? pendingH : 480;
    draw();
    out("configure %d %d", width, height);
    if (!ready) {
        ready = true;
        out("ready");
    }
}
const xdg_surface_listener surfaceListener = {surfaceConfigure};

void toplevelConfigure(void*, xdg_toplevel*, int32_t w, int32_t h, wl_array*) {
    pendingW = w;
    pendingH = h;
}
void toplevelClose(void*, xdg_toplevel*) { running = false; }
// Later events are not sent at the versions bound here.
const xdg_toplevel_listener toplevelListener = {toplevelConfigure, toplevelClose, nullptr, nullptr};

void pointerEnter(void*, wl_pointer*, uint32_t, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
    out("enter %.1f %.1f", wl_fixed_to_double(x), wl_fixed_to_double(y));
}
void pointerLeave(void*, wl_pointer*, uint32_t, wl_surface*) { out("leave"); }
void pointerMotion(void*, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
    out("motion %.1f %.1f", wl_fixed_to_double(x), wl_fixed_to_double(y));
}
void pointerButton(void*, wl_pointer*, uint32_t, uint32_t, uint32_t button, uint32_t state) {
    out("button %u %s", button, state == WL_POINTER_BUTTON_STATE_PRESSED ? "pressed" : "released");
}
void pointerAxis(void*, wl_pointer*, uint32_t, uint32_t axis, wl_fixed_t value) {
    out("axis %u %.1f", axis, wl_fixed_to_double(value));
}
void pointerFrame(void*, wl_pointer*) {}
void pointerAxisSource(void*, wl_pointer*, uint32_t) {}
void pointerAxisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
void pointerAxisDiscrete(void*, wl_pointer*, uint32_t axis, int32_t steps) { out("discrete %u %d", axis, steps); }
const wl_pointer_listener pointerListener = {pointerEnter,  pointerLeave,      pointerMotion,   pointerButton,
                                             pointerAxis,   pointerFrame,      pointerAxisSource, pointerAxisStop,
                                             pointerAxisDiscrete, nullptr};

void keyboardKeymap(void*, wl_keyboard*, uint32_t format, int fd, uint32_t size) {
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
        void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (text != MAP_FAILED) {
            xkb_keymap* fresh = xkb_keymap_new_from_buffer(xkb, static_cast<const char*>(text), strnlen(static_cast<const char*>(text), size),
                                                           XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
            munmap(text, size);
            if (fresh) {
                if (keyState) xkb_state_unref(keyState);
                if (keymap) xkb_keymap_unref(keymap);
                keymap = fresh;
                keyState = xkb_state_new(keymap);
            }
        }
    }
    close(fd);
}
void keyboardEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) { out("keyboard"); }
void keyboardLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void keyboardKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
    out("key %u %s", key, state == WL_KEYBOARD_KEY_STATE_PRESSED ? "pressed" : "released");
    if (keyState && state == WL_KEYBOARD_KEY_STATE_PRESSED) {
        char text[64];
        if (xkb_state_key_get_utf8(keyState, key + 8, text, sizeof text) > 0 && static_cast<unsigned char>(text[0]) >= 0x20)
            out("text %s", text);
    }
}
void keyboardModifiers(void*, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched, uint32_t locked,
                       uint32_t group) {
    if (keyState) xkb_state_update_mask(keyState, depressed, latched, locked, 0, 0, group);
    out("modifiers %u %u %u %u", depressed, latched, locked, group);
}
void keyboardRepeat(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener keyboardListener = {keyboardKeymap, keyboardEnter,     keyboardLeave,
                                               keyboardKey,    keyboardModifiers, keyboardRepeat};

// The headless seat has devices only while a virtual one exists: bind them as they come.
void seatCapabilities(void*, wl_seat* s, uint32_t caps) {
    if ((caps & WL_SEAT_CAPABILITY_POINTER) && !pointer) {
        pointer = wl_seat_get_pointer(s);
        wl_pointer_add_listener(pointer, &pointerListener, nullptr);
    }
    if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !keyboard) {
        keyboard = wl_seat_get_keyboard(s);
        wl_keyboard_add_listener(keyboard, &keyboardListener, nullptr);
    }
}
void seatName(void*, wl_seat*, const char*) {}
const wl_seat_listener seatListener = {seatCapabilities, seatName};

void global(void*, wl_registry* registry, uint32_t id, const char* interface, uint32_t version) {
    if (!std::strcmp(interface, wl_compositor_interface.name)) {
        compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, id, &wl_compositor_interface, 4));
    } else if (!std::strcmp(interface, wl_shm_interface.name)) {
        shm = static_cast<wl_shm*>(wl_registry_bind(registry, id, &wl_shm_interface, 1));
    } else if (!std::strcmp(interface, wl_seat_interface.name) && !seat) {
        seat = static_cast<wl_seat*>(wl_registry_bind(registry, id, &wl_seat_interface, version < 5 ? version : 5));
        wl_seat_add_listener(seat, &seatListener, nullptr);
    } else if (!std::strcmp(interface, xdg_wm_base_interface.name)) {
        wmBase = static_cast<xdg_wm_base*>(wl_registry_bind(registry, id, &xdg_wm_base_interface, 1));
        xdg_wm_base_add_listener(wmBase, &wmListener, nullptr);
    }
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registryListener = {global, globalRemove};

}  // namespace

int main() {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "probe: cannot connect to the Wayland display\n");
        return 1;
    }
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, nullptr);
    wl_display_roundtrip(display);
    if (!compositor || !shm || !wmBase || !seat) {
        std::fprintf(stderr, "probe: the compositor lacks a needed global\n");
        return 1;
    }
    surface = wl_compositor_create_surface(compositor);
    xdg_surface* xs = xdg_wm_base_get_xdg_surface(wmBase, surface);
    xdg_surface_add_listener(xs, &surfaceListener, nullptr);
    xdg_toplevel* toplevel = xdg_surface_get_toplevel(xs);
    xdg_toplevel_add_listener(toplevel, &toplevelListener, nullptr);
    xdg_toplevel_set_title(toplevel, "probe");
    xdg_toplevel_set_app_id(toplevel, "orbenvaile-probe");
    wl_surface_commit(surface);

    std::string input;
    pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    while (running) {
        while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
        wl_display_flush(display);
        if (poll(fds, 2, 200) > 0 && (fds[0].revents & POLLIN))
            wl_display_read_events(display);
        else
            wl_display_cancel_read(display);
        if (wl_display_dispatch_pending(display) < 0) {
            out("error %d", wl_display_get_error(display));
            return 1;
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char chunk[256];
            const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
            if (n <= 0) break;
            input.append(chunk, static_cast<std::size_t>(n));
            for (auto end = input.find('\n'); end != std::string::npos; end = input.find('\n')) {
                if (input.substr(0, end) == "redraw") draw();
                input.erase(0, end + 1);
            }
        }
    }
    wl_display_disconnect(display);
    return 0;
}
