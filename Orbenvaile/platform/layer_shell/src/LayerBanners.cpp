#include "Orbenvaile/platform/layer_shell/LayerBanners.hpp"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wayland-cursor.h>

#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <algorithm>
#include <list>
#include <optional>

// The generated header names an argument "namespace".
#define namespace layer_namespace
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace

namespace Orbenvaile::layer_shell {

namespace {

constexpr const char* bannerNamespace = "orbenvaile-control-banner";
constexpr int cursorSize = 24;

// One picture in shared memory; it frees itself once the compositor lets go of it.
struct Buffer {
    wl_buffer* buffer = nullptr;
    void* data = nullptr;
    std::size_t size = 0;
    bool attached = false;

    ~Buffer() {
        if (buffer) wl_buffer_destroy(buffer);
        if (data) munmap(data, size);
    }
};

}  // namespace

struct LayerBanners::State {
    struct Output;
    struct Surface {
        State* state = nullptr;
        Output* output = nullptr;
        wl_surface* surface = nullptr;
        zwlr_layer_surface_v1* layer = nullptr;
        bool configured = false;
        bool drawn = false;
        int drawnScale = 0;
        std::list<std::unique_ptr<Buffer>> buffers;
        ~Surface() {
            if (layer) zwlr_layer_surface_v1_destroy(layer);
            if (surface) wl_surface_destroy(surface);
        }
    };
    struct Output {
        State* state = nullptr;
        std::uint32_t id = 0;  // the registry's name
        wl_output* output = nullptr;
        std::string name;
        int scale = 1;
        bool known = false;  // its first "done" came
        std::unique_ptr<Surface> banner;
        ~Output() {
            banner.reset();
            if (output) {
                if (wl_output_get_version(output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
                    wl_output_release(output);
                else
                    wl_output_destroy(output);
            }
        }
    };
    struct Seat {
        State* state = nullptr;
        std::uint32_t id = 0;
        wl_seat* seat = nullptr;
        wl_pointer* pointer = nullptr;
        wl_surface* over = nullptr;  // the banner surface the pointer is in
        double x = 0, y = 0;
        bool pressedOnStop = false;
        ~Seat() {
            if (pointer) wl_pointer_destroy(pointer);
            if (seat) wl_seat_destroy(seat);
        }
    };

    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    zwlr_layer_shell_v1* layerShell = nullptr;
    wl_cursor_theme* cursorTheme = nullptr;
    wl_surface* cursorSurface = nullptr;
    std::list<std::unique_ptr<Output>> outputs;
    std::list<std::unique_ptr<Seat>> seats;
    std::optional<BannerContent> content;
    std::unique_ptr<QSocketNotifier> notifier;
    QObject context;  // for the connections to Qt's loop and the deferred stop
    bool broken = false;

    ~State() {
        notifier.reset();
        seats.clear();
        outputs.clear();
        if (cursorSurface) wl_surface_destroy(cursorSurface);
        if (cursorTheme) wl_cursor_theme_destroy(cursorTheme);
        if (layerShell) zwlr_layer_shell_v1_destroy(layerShell);
        if (shm) wl_shm_destroy(shm);
        if (compositor) wl_compositor_destroy(compositor);
        if (registry) wl_registry_destroy(registry);
        if (display) {
            wl_display_flush(display);
            wl_display_disconnect(display);
        }
    }

    // Reads what came and runs its events; stops listening once the connection failed.
    void read() {
        if (broken) return;
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0) return fail();
        }
        if (wl_display_read_events(display) < 0) return fail();
        if (wl_display_dispatch_pending(display) < 0) return fail();
        flush();
    }
    void flush() {
        if (broken) return;
        if (wl_display_dispatch_pending(display) < 0) return fail();
        wl_display_flush(display);
    }
    void fail() {
        broken = true;
        if (notifier) notifier->setEnabled(false);
    }

    void addOutput(std::uint32_t id, std::uint32_t version) {
        auto output = std::make_unique<Output>();
        output->state = this;
        output->id = id;
        output->output =
            static_cast<wl_output*>(wl_registry_bind(registry, id, &wl_output_interface, std::min(version, 4u)));
        wl_output_add_listener(output->output, &outputListener, output.get());
        outputs.push_back(std::move(output));
    }
    void addSeat(std::uint32_t id, std::uint32_t version) {
        auto seat = std::make_unique<Seat>();
        seat->state = this;
        seat->id = id;
        seat->seat = static_cast<wl_seat*>(wl_registry_bind(registry, id, &wl_seat_interface, std::min(version, 5u)));
        wl_seat_add_listener(seat->seat, &seatListener, seat.get());
        seats.push_back(std::move(seat));
    }
    void removeGlobal(std::uint32_t id) {
        for (auto& output : outputs)
            if (output->id == id && output->banner) forget(output->banner->surface);
        outputs.remove_if([id](const auto& o) { return o->id == id; });
        seats.remove_if([id](const auto& s) { return s->id == id; });
    }
    // A banner surface goes: no pointer is in it any more.
    void forget(wl_surface* surface) {
        for (auto& seat : seats)
            if (seat->over == surface) seat->over = nullptr;
    }

    // The banner on `output`, made where there is content and none yet.
    void place(Output& output) {
        if (!content || !output.known || output.banner) return;
        auto banner = std::make_unique<Surface>();
        banner->state = this;
        banner->output = &output;
        banner->surface = wl_compositor_create_surface(compositor);
        banner->layer = zwlr_layer_shell_v1_get_layer_surface(layerShell, banner->surface, output.output,
                                                               ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, bannerNamespace);
        zwlr_layer_surface_v1_add_listener(banner->layer, &layerListener, banner.get());
        output.banner = std::move(banner);
        arrange(*output.banner);
        wl_surface_commit(output.banner->surface);
    }
    void arrange(Surface& banner) {
        zwlr_layer_surface_v1_set_size(banner.layer, static_cast<std::uint32_t>(content->width),
                                       static_cast<std::uint32_t>(content->height));
        zwlr_layer_surface_v1_set_anchor(banner.layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP);
        zwlr_layer_surface_v1_set_margin(banner.layer, topMargin, 0, 0, 0);
        // The zone counts from the margin on: windows start below the banner.
        zwlr_layer_surface_v1_set_exclusive_zone(banner.layer, content->height);
        zwlr_layer_surface_v1_set_keyboard_interactivity(banner.layer, 0);
    }
    // Draws the content at the output's scale, once the compositor has configured the surface.
    void draw(Surface& banner) {
        if (!content || !banner.configured) return;
        const int scale = std::max(1, banner.output->scale);
        const int width = content->width * scale, height = content->height * scale;
        if (width <= 0 || height <= 0) return;
        const int stride = width * 4;
        const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
        const int fd = memfd_create("orbenvaile-banner", MFD_CLOEXEC);
        if (fd < 0) return;
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
            close(fd);
            return;
        }
        void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (data == MAP_FAILED) {
            close(fd);
            return;
        }
        auto buffer = std::make_unique<Buffer>();
        buffer->data = data;
        buffer->size = size;
        wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(size));
        // Wayland's ARGB8888 is premultiplied, in the byte order of Qt's ARGB32 here.
        buffer->buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_ARGB8888);
        wl_shm_pool_destroy(pool);
        close(fd);
        {
            QImage target(static_cast<uchar*>(data), width, height, stride, QImage::Format_ARGB32_Premultiplied);
            target.setDevicePixelRatio(scale);
            target.fill(Qt::transparent);
            if (content->paint) content->paint(target);
        }
        wl_buffer_add_listener(buffer->buffer, &bufferListener, &banner);
        wl_surface_set_buffer_scale(banner.surface, scale);
        wl_surface_attach(banner.surface, buffer->buffer, 0, 0);
        wl_surface_damage_buffer(banner.surface, 0, 0, width, height);
        wl_surface_commit(banner.surface);
        buffer->attached = true;
        // The last one stays while it is shown; the others go as the compositor lets them go.
        for (auto& b : banner.buffers) b->attached = false;
        banner.buffers.push_back(std::move(buffer));
        banner.drawn = true;
        banner.drawnScale = scale;
    }
    void released(Surface& banner, wl_buffer* buffer) {
        banner.buffers.remove_if([buffer](const auto& b) { return b->buffer == buffer && !b->attached; });
    }

    Surface* bannerOf(wl_surface* surface) {
        for (auto& o : outputs)
            if (o->banner && o->banner->surface == surface) return o->banner.get();
        return nullptr;
    }
    bool onStop(const Seat& seat) const {
        return content && seat.over && content->stop.contains(static_cast<int>(seat.x), static_cast<int>(seat.y));
    }
    void stopClicked() {
        if (!content || !content->onStop) return;
        // Run after this event: the stop may take the banners down.
        QMetaObject::invokeMethod(
            &context,
            [this] {
                if (content && content->onStop) content->onStop();
            },
            Qt::QueuedConnection);
    }
    void showCursor(Seat& seat, std::uint32_t serial) {
        if (!cursorTheme) cursorTheme = wl_cursor_theme_load(nullptr, cursorSize, shm);
        wl_cursor* cursor = cursorTheme ? wl_cursor_theme_get_cursor(cursorTheme, "left_ptr") : nullptr;
        if (!cursor || cursor->image_count == 0) return;
        wl_cursor_image* image = cursor->images[0];
        if (!cursorSurface) cursorSurface = wl_compositor_create_surface(compositor);
        wl_pointer_set_cursor(seat.pointer, serial, cursorSurface, static_cast<std::int32_t>(image->hotspot_x),
                              static_cast<std::int32_t>(image->hotspot_y));
        wl_surface_attach(cursorSurface, wl_cursor_image_get_buffer(image), 0, 0);
        wl_surface_damage(cursorSurface, 0, 0, static_cast<std::int32_t>(image->width),
                          static_cast<std::int32_t>(image->height));
        wl_surface_commit(cursorSurface);
    }

    static const wl_registry_listener registryListener;
    static const wl_output_listener outputListener;
    static const wl_seat_listener seatListener;
    static const wl_pointer_listener pointerListener;
    static const zwlr_layer_surface_v1_listener layerListener;
    static const wl_buffer_listener bufferListener;
};

namespace {

using State = LayerBanners::State;

void global(void* data, wl_registry* registry, std::uint32_t id, const char* interface, std::uint32_t version) {
    auto* s = static_cast<State*>(data);
    const std::string name = interface;
    if (name == wl_compositor_interface.name && !s->compositor) {
        s->compositor =
            static_cast<wl_compositor*>(wl_registry_bind(registry, id, &wl_compositor_interface, std::min(version, 4u)));
    } else if (name == wl_shm_interface.name && !s->shm) {
        s->shm = static_cast<wl_shm*>(wl_registry_bind(registry, id, &wl_shm_interface, 1));
    } else if (name == zwlr_layer_shell_v1_interface.name && !s->layerShell) {
        s->layerShell = static_cast<zwlr_layer_shell_v1*>(
            wl_registry_bind(registry, id, &zwlr_layer_shell_v1_interface, std::min(version, 2u)));
    } else if (name == wl_output_interface.name && version >= 2) {
        s->addOutput(id, version);
    } else if (name == wl_seat_interface.name) {
        s->addSeat(id, version);
    }
}

void globalRemove(void* data, wl_registry*, std::uint32_t id) {
    static_cast<State*>(data)->removeGlobal(id);
}

void outputGeometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                    const char*, const char*, std::int32_t) {}
void outputMode(void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {}
void outputDone(void* data, wl_output*) {
    auto* o = static_cast<State::Output*>(data);
    o->known = true;
    if (!o->banner) {
        o->state->place(*o);
    } else if (o->banner->drawn && o->banner->drawnScale != std::max(1, o->scale)) {
        o->state->draw(*o->banner);
    }
}
void outputScale(void* data, wl_output*, std::int32_t factor) {
    static_cast<State::Output*>(data)->scale = factor;
}
void outputName(void* data, wl_output*, const char* name) {
    static_cast<State::Output*>(data)->name = name;
}
void outputDescription(void*, wl_output*, const char*) {}

void capabilities(void* data, wl_seat* wlSeat, std::uint32_t caps) {
    auto* seat = static_cast<State::Seat*>(data);
    const bool pointer = (caps & WL_SEAT_CAPABILITY_POINTER) != 0;
    if (pointer && !seat->pointer) {
        seat->pointer = wl_seat_get_pointer(wlSeat);
        wl_pointer_add_listener(seat->pointer, &State::pointerListener, seat);
    } else if (!pointer && seat->pointer) {
        wl_pointer_destroy(seat->pointer);
        seat->pointer = nullptr;
        seat->over = nullptr;
    }
}
void seatName(void*, wl_seat*, const char*) {}

void pointerEnter(void* data, wl_pointer*, std::uint32_t serial, wl_surface* surface, wl_fixed_t x, wl_fixed_t y) {
    auto* seat = static_cast<State::Seat*>(data);
    if (!surface || !seat->state->bannerOf(surface)) return;
    seat->over = surface;
    seat->x = wl_fixed_to_double(x);
    seat->y = wl_fixed_to_double(y);
    seat->pressedOnStop = false;
    seat->state->showCursor(*seat, serial);
}
void pointerLeave(void* data, wl_pointer*, std::uint32_t, wl_surface*) {
    auto* seat = static_cast<State::Seat*>(data);
    seat->over = nullptr;
    seat->pressedOnStop = false;
}
void pointerMotion(void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
    auto* seat = static_cast<State::Seat*>(data);
    seat->x = wl_fixed_to_double(x);
    seat->y = wl_fixed_to_double(y);
}
// A click is a press and a release of the left button both on Stop, as a button takes one.
void pointerButton(void* data, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t button, std::uint32_t pressed) {
    auto* seat = static_cast<State::Seat*>(data);
    if (button != BTN_LEFT || !seat->over) return;
    if (pressed == WL_POINTER_BUTTON_STATE_PRESSED) {
        seat->pressedOnStop = seat->state->onStop(*seat);
        return;
    }
    const bool click = seat->pressedOnStop && seat->state->onStop(*seat);
    seat->pressedOnStop = false;
    if (click) seat->state->stopClicked();
}
void pointerAxis(void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {}
void pointerFrame(void*, wl_pointer*) {}
void pointerAxisSource(void*, wl_pointer*, std::uint32_t) {}
void pointerAxisStop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
void pointerAxisDiscrete(void*, wl_pointer*, std::uint32_t, std::int32_t) {}

void layerConfigure(void* data, zwlr_layer_surface_v1* layer, std::uint32_t serial, std::uint32_t, std::uint32_t) {
    auto* banner = static_cast<State::Surface*>(data);
    zwlr_layer_surface_v1_ack_configure(layer, serial);
    const bool first = !banner->configured;
    banner->configured = true;
    if (first || !banner->drawn) banner->state->draw(*banner);
}
// The compositor took it down (its output goes, or is turned off): an output turned on again comes
// as a new one, with a banner of its own.
void layerClosed(void* data, zwlr_layer_surface_v1*) {
    auto* banner = static_cast<State::Surface*>(data);
    banner->state->forget(banner->surface);
    banner->output->banner.reset();
}

void bufferRelease(void* data, wl_buffer* buffer) {
    auto* banner = static_cast<State::Surface*>(data);
    banner->state->released(*banner, buffer);
}

}  // namespace

const wl_registry_listener State::registryListener = {global, globalRemove};
const wl_output_listener State::outputListener = {outputGeometry, outputMode,  outputDone,
                                                   outputScale,    outputName, outputDescription};
const wl_seat_listener State::seatListener = {capabilities, seatName};
const wl_pointer_listener State::pointerListener = [] {
    wl_pointer_listener l{};
    l.enter = pointerEnter;
    l.leave = pointerLeave;
    l.motion = pointerMotion;
    l.button = pointerButton;
    l.axis = pointerAxis;
    l.frame = pointerFrame;
    l.axis_source = pointerAxisSource;
    l.axis_stop = pointerAxisStop;
    l.axis_discrete = pointerAxisDiscrete;
    return l;
}();
const zwlr_layer_surface_v1_listener State::layerListener = {layerConfigure, layerClosed};
const wl_buffer_listener State::bufferListener = {bufferRelease};

std::unique_ptr<LayerBanners> LayerBanners::connect(const std::string& socket) {
    auto state = std::make_unique<State>();
    state->display = wl_display_connect(socket.empty() ? nullptr : socket.c_str());
    if (!state->display) return nullptr;
    state->registry = wl_display_get_registry(state->display);
    wl_registry_add_listener(state->registry, &State::registryListener, state.get());
    // The globals, then what the outputs say of themselves.
    if (wl_display_roundtrip(state->display) < 0 || wl_display_roundtrip(state->display) < 0) return nullptr;
    if (!state->compositor || !state->shm || !state->layerShell) return nullptr;
    State* s = state.get();
    state->notifier =
        std::make_unique<QSocketNotifier>(wl_display_get_fd(state->display), QSocketNotifier::Read);
    QObject::connect(state->notifier.get(), &QSocketNotifier::activated, &state->context, [s] { s->read(); });
    // What was asked goes out before Qt's loop sleeps.
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &state->context, [s] { s->flush(); });
    return std::unique_ptr<LayerBanners>(new LayerBanners(std::move(state)));
}

LayerBanners::LayerBanners(std::unique_ptr<State> state) : state_(std::move(state)) {}

LayerBanners::~LayerBanners() = default;

void LayerBanners::show(BannerContent content) {
    State& s = *state_;
    if (s.broken) return;
    const bool resized = s.content && (s.content->width != content.width || s.content->height != content.height);
    s.content = std::move(content);
    for (auto& output : s.outputs) {
        if (!output->banner) {
            s.place(*output);
        } else {
            if (resized) {
                s.arrange(*output->banner);
                wl_surface_commit(output->banner->surface);
            }
            s.draw(*output->banner);
        }
    }
    s.flush();
}

void LayerBanners::hide() {
    State& s = *state_;
    s.content.reset();
    for (auto& output : s.outputs)
        if (output->banner) {
            s.forget(output->banner->surface);
            output->banner.reset();
        }
    s.flush();
}

bool LayerBanners::showing() const {
    return state_->content.has_value();
}

std::vector<std::string> LayerBanners::drawnOn() const {
    std::vector<std::string> out;
    for (const auto& output : state_->outputs)
        if (output->banner && output->banner->drawn) out.push_back(output->name);
    return out;
}

bool LayerBanners::connected() const {
    return !state_->broken;
}

}  // namespace Orbenvaile::layer_shell
