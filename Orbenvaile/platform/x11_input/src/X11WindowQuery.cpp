#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <mutex>

#include "Orbenvaile/platform/x11_input/X11Input.hpp"
#include "X11Support.hpp"

namespace Orbenvaile::x11 {
namespace {

// The 32-bit items of a window property, or none.
std::optional<std::vector<unsigned long>> cardinals(Display* d, Window w, Atom property, Atom type) {
    Atom actual;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, property, 0, 1 << 16, False, type, &actual, &format, &items, &after, &data) != Success)
        return std::nullopt;
    std::optional<std::vector<unsigned long>> out;
    if (data && actual == type && format == 32) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        out.emplace(values, values + items);
    }
    if (data) XFree(data);
    return out;
}

}  // namespace

struct X11WindowQuery::Impl {
    explicit Impl(const std::string& name) : connection(name) {
        if (!connection.ok()) return;
        Display* d = connection.get();
        clientList = XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False);
        activeWindow = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        opacity = XInternAtom(d, "_NET_WM_WINDOW_OPACITY", False);
    }

    std::optional<Window> describe(::Window w, bool skipOverrideRedirect) {
        Display* d = connection.get();
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(d, w, &attributes) || attributes.map_state != IsViewable) return std::nullopt;
        if (skipOverrideRedirect && attributes.override_redirect) return std::nullopt;
        Window out;
        out.id = static_cast<std::uint32_t>(w);
        int x = 0, y = 0;
        ::Window child;
        if (XTranslateCoordinates(d, w, connection.root(), 0, 0, &x, &y, &child))
            out.bounds = OrbenvaileHelperKit::InputGeometry::Rect{static_cast<double>(x), static_cast<double>(y),
                                                                  static_cast<double>(attributes.width),
                                                                  static_cast<double>(attributes.height)};
        XClassHint hint{};
        if (XGetClassHint(d, w, &hint)) {
            if (hint.res_name) out.instance = hint.res_name;
            if (hint.res_class) out.appClass = hint.res_class;
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        if (auto o = cardinals(d, w, opacity, XA_CARDINAL); o && !o->empty())
            out.opacity = static_cast<double>(static_cast<std::uint32_t>((*o)[0])) / 0xFFFFFFFFu;
        return out;
    }

    std::optional<std::string> appOf(::Window w) {
        Display* d = connection.get();
        // Walk up to the root's child, then look for WM_CLASS there or on the client inside it.
        for (int depth = 0; depth < 64 && w && w != connection.root() && w != PointerRoot; ++depth) {
            XClassHint hint{};
            if (XGetClassHint(d, w, &hint)) {
                std::optional<std::string> out;
                if (hint.res_class) out = hint.res_class;
                XFree(hint.res_name);
                XFree(hint.res_class);
                return out;
            }
            ::Window root, parent, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(d, w, &root, &parent, &children, &count)) return std::nullopt;
            if (children) XFree(children);
            w = parent;
        }
        return std::nullopt;
    }

    Connection connection;
    Atom clientList = None, activeWindow = None, opacity = None;
    std::mutex mutex;
};

X11WindowQuery::X11WindowQuery(std::string displayName) : impl_(std::make_unique<Impl>(displayName)) {}
X11WindowQuery::~X11WindowQuery() = default;

std::optional<std::vector<control::WindowQuery::Window>> X11WindowQuery::onScreenWindows() {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->connection.ok()) return std::nullopt;
    Display* d = impl_->connection.get();
    ErrorTrap trap(d);  // windows may go while they are read
    std::vector<::Window> bottomToTop;
    bool managed = false;
    if (auto list = cardinals(d, impl_->connection.root(), impl_->clientList, XA_WINDOW)) {
        managed = true;
        bottomToTop.assign(list->begin(), list->end());
    } else {
        ::Window root, parent, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, impl_->connection.root(), &root, &parent, &children, &count)) return std::nullopt;
        bottomToTop.assign(children, children + count);
        if (children) XFree(children);
    }
    std::vector<Window> out;
    for (auto it = bottomToTop.rbegin(); it != bottomToTop.rend(); ++it)
        if (auto w = impl_->describe(*it, !managed)) out.push_back(std::move(*w));
    return out;
}

std::optional<std::string> X11WindowQuery::frontmostApp() {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->connection.ok()) return std::nullopt;
    Display* d = impl_->connection.get();
    ErrorTrap trap(d);
    if (auto active = cardinals(d, impl_->connection.root(), impl_->activeWindow, XA_WINDOW); active && !active->empty())
        return (*active)[0] ? impl_->appOf((*active)[0]) : std::nullopt;
    ::Window focus;
    int revert;
    XGetInputFocus(d, &focus, &revert);
    if (focus == None || focus == PointerRoot) return std::nullopt;
    return impl_->appOf(focus);
}

}  // namespace Orbenvaile::x11
