// The compositor's outputs, read without a cast: one short connection per listing.
#include <wayland-client.h>

#include <algorithm>
#include <memory>

#include "OrbenvaileMedia/platform/portal_capture/PortalCapture.hpp"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace OrbenvaileMedia::portal {
namespace {

struct Entry {
    wl_output* output = nullptr;
    zxdg_output_v1* xdg = nullptr;
    WaylandOutput info;
    std::string ownName;  // wl_output's name (version 4)
    std::string makeModel;
    bool turned = false;  // a quarter turn: the mode's width and height swap
    bool placed = false, sized = false;
    int scale = 1;
};

struct Listing {
    zxdg_output_manager_v1* manager = nullptr;
    std::vector<std::unique_ptr<Entry>> entries;
};

const wl_output_listener outputListener = {
    [](void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char* make, const char* model,
       int32_t transform) {
        auto* e = static_cast<Entry*>(data);
        if (!e->placed) {
            e->info.x = x;
            e->info.y = y;
        }
        e->makeModel = std::string(make ? make : "") + " " + (model ? model : "");
        e->turned = transform == WL_OUTPUT_TRANSFORM_90 || transform == WL_OUTPUT_TRANSFORM_270 ||
                    transform == WL_OUTPUT_TRANSFORM_FLIPPED_90 || transform == WL_OUTPUT_TRANSFORM_FLIPPED_270;
    },
    [](void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
        auto* e = static_cast<Entry*>(data);
        if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
        e->info.pixelWidth = width;
        e->info.pixelHeight = height;
    },
    [](void*, wl_output*) {},
    [](void* data, wl_output*, int32_t factor) { static_cast<Entry*>(data)->scale = std::max(1, factor); },
    [](void* data, wl_output*, const char* name) { static_cast<Entry*>(data)->ownName = name ? name : ""; },
    [](void*, wl_output*, const char*) {},
};

const zxdg_output_v1_listener xdgListener = {
    [](void* data, zxdg_output_v1*, int32_t x, int32_t y) {
        auto* e = static_cast<Entry*>(data);
        e->info.x = x;
        e->info.y = y;
        e->placed = true;
    },
    [](void* data, zxdg_output_v1*, int32_t width, int32_t height) {
        auto* e = static_cast<Entry*>(data);
        e->info.logicalWidth = width;
        e->info.logicalHeight = height;
        e->sized = true;
    },
    [](void*, zxdg_output_v1*) {},
    [](void* data, zxdg_output_v1*, const char* name) { static_cast<Entry*>(data)->info.name = name ? name : ""; },
    [](void*, zxdg_output_v1*, const char*) {},
};

const wl_registry_listener registryListener = {
    [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
        auto* listing = static_cast<Listing*>(data);
        const std::string i = interface;
        if (i == wl_output_interface.name) {
            auto e = std::make_unique<Entry>();
            e->output =
                static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 4u)));
            wl_output_add_listener(e->output, &outputListener, e.get());
            listing->entries.push_back(std::move(e));
        } else if (i == zxdg_output_manager_v1_interface.name && !listing->manager) {
            listing->manager = static_cast<zxdg_output_manager_v1*>(
                wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min(version, 3u)));
        }
    },
    [](void*, wl_registry*, uint32_t) {},
};

}  // namespace

std::uint32_t outputId(const std::string& name) {
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
    return hash == 0 ? 1 : hash;
}

std::vector<WaylandOutput> listOutputs(const std::string& socket) {
    wl_display* display = wl_display_connect(socket.empty() ? nullptr : socket.c_str());
    if (!display) return {};
    Listing listing;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &listing);
    wl_display_roundtrip(display);
    if (listing.manager) {
        for (auto& e : listing.entries) {
            e->xdg = zxdg_output_manager_v1_get_xdg_output(listing.manager, e->output);
            zxdg_output_v1_add_listener(e->xdg, &xdgListener, e.get());
        }
    }
    wl_display_roundtrip(display);
    const bool ok = wl_display_get_error(display) == 0;
    std::vector<WaylandOutput> outputs;
    for (auto& e : listing.entries) {
        WaylandOutput o = e->info;
        if (o.name.empty()) o.name = !e->ownName.empty() ? e->ownName : e->makeModel;
        if (e->turned) std::swap(o.pixelWidth, o.pixelHeight);
        if (!e->sized) {
            o.logicalWidth = o.pixelWidth / e->scale;
            o.logicalHeight = o.pixelHeight / e->scale;
        }
        o.id = outputId(o.name);
        if (ok && o.pixelWidth > 0 && o.pixelHeight > 0) outputs.push_back(o);
        if (e->xdg) zxdg_output_v1_destroy(e->xdg);
        if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(e->output)) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
            wl_output_release(e->output);
        else
            wl_output_destroy(e->output);
    }
    if (listing.manager) zxdg_output_manager_v1_destroy(listing.manager);
    wl_registry_destroy(registry);
    wl_display_flush(display);
    wl_display_disconnect(display);
    return outputs;
}

void matchOutputs(std::vector<PortalStreamInfo>& streams, const std::vector<WaylandOutput>& outputs) {
    std::vector<bool> taken(outputs.size(), false);
    for (auto& s : streams) s.display = 0;
    // Place first for every stream, then size: a loose match must not take an output that a later
    // stream shows by its place.
    const auto pass = [&](auto fits) {
        for (auto& s : streams) {
            if (s.display != 0) continue;
            for (std::size_t i = 0; i < outputs.size(); ++i) {
                if (taken[i] || !fits(s, outputs[i])) continue;
                taken[i] = true;
                s.display = outputs[i].id;
                break;
            }
        }
    };
    pass([](const PortalStreamInfo& s, const WaylandOutput& o) { return s.placed && s.x == o.x && s.y == o.y; });
    // A size names an output only where no other output left has it: of two monitors of one size
    // the first is not the person's pick.
    const auto sameSize = [](const PortalStreamInfo& s, const WaylandOutput& o) {
        return s.width > 0 && s.width == o.logicalWidth && s.height == o.logicalHeight;
    };
    pass([&](const PortalStreamInfo& s, const WaylandOutput& o) {
        if (!sameSize(s, o)) return false;
        std::size_t left = 0;
        for (std::size_t i = 0; i < outputs.size(); ++i)
            if (!taken[i] && sameSize(s, outputs[i])) ++left;
        return left == 1;
    });
    // Order says nothing of which monitor the person picked: it decides only between the one stream
    // and the one output left. Any other stream left shows no display.
    const auto streamsLeft =
        std::count_if(streams.begin(), streams.end(), [](const auto& s) { return s.display == 0; });
    if (streamsLeft == 1 && std::count(taken.begin(), taken.end(), false) == 1)
        pass([](const PortalStreamInfo&, const WaylandOutput&) { return true; });
}

}  // namespace OrbenvaileMedia::portal
