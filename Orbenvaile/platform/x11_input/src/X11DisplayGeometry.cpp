#include <X11/extensions/Xrandr.h>

#include <map>
#include <mutex>

#include "Orbenvaile/platform/x11_input/X11Input.hpp"
#include "X11Support.hpp"

namespace Orbenvaile::x11 {

struct X11DisplayGeometry::Impl {
    explicit Impl(const std::string& name) : connection(name) {
        if (!connection.ok()) return;
        int error;
        hasRandr = XRRQueryExtension(connection.get(), &randrEvent, &error);
        if (hasRandr)
            XRRSelectInput(connection.get(), connection.root(),
                           RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    }

    // Any XRandR event makes the cache stale.
    void dropStaleCache() {
        Display* d = connection.get();
        bool changed = false;
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == randrEvent + RRScreenChangeNotify) XRRUpdateConfiguration(&e);
            changed = true;
        }
        if (changed) cache.clear();
    }

    std::optional<OrbenvaileHelperKit::InputGeometry::Rect> lookUp(RROutput output) {
        Display* d = connection.get();
        ErrorTrap trap(d);
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d, connection.root());
        if (!resources) return std::nullopt;
        std::optional<OrbenvaileHelperKit::InputGeometry::Rect> out;
        for (int i = 0; i < resources->noutput && !out; ++i) {
            if (resources->outputs[i] != output) continue;
            XRROutputInfo* info = XRRGetOutputInfo(d, resources, output);
            if (info && info->crtc) {
                if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, resources, info->crtc)) {
                    if (crtc->width > 0 && crtc->height > 0)
                        out = OrbenvaileHelperKit::InputGeometry::Rect{static_cast<double>(crtc->x), static_cast<double>(crtc->y),
                                                                       static_cast<double>(crtc->width),
                                                                       static_cast<double>(crtc->height)};
                    XRRFreeCrtcInfo(crtc);
                }
            }
            if (info) XRRFreeOutputInfo(info);
        }
        XRRFreeScreenResources(resources);
        return out;
    }

    Connection connection;
    bool hasRandr = false;
    int randrEvent = 0;
    std::mutex mutex;
    std::map<std::uint32_t, std::optional<OrbenvaileHelperKit::InputGeometry::Rect>> cache;
};

X11DisplayGeometry::X11DisplayGeometry(std::string displayName) : impl_(std::make_unique<Impl>(displayName)) {}
X11DisplayGeometry::~X11DisplayGeometry() = default;

std::optional<OrbenvaileHelperKit::InputGeometry::Rect> X11DisplayGeometry::bounds(std::uint32_t displayID) {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->connection.ok() || !impl_->hasRandr) return std::nullopt;
    impl_->dropStaleCache();
    auto it = impl_->cache.find(displayID);
    if (it != impl_->cache.end()) return it->second;
    auto found = impl_->lookUp(displayID);
    if (impl_->cache.size() >= 64) impl_->cache.clear();
    impl_->cache[displayID] = found;
    return found;
}

}  // namespace Orbenvaile::x11
