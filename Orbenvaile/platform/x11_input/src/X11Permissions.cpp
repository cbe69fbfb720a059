#include <X11/extensions/XTest.h>

#include <mutex>

#include "Orbenvaile/platform/x11_input/X11Input.hpp"
#include "X11Support.hpp"

namespace Orbenvaile::x11 {

struct X11Permissions::Impl {
    std::string name;
    std::mutex mutex;
    std::unique_ptr<Connection> connection;

    // A connection, opened again while the display cannot be reached.
    Display* display() {
        if (!connection || !connection->ok()) connection = std::make_unique<Connection>(name);
        return connection->ok() ? connection->get() : nullptr;
    }
};

X11Permissions::X11Permissions(std::string displayName) : impl_(std::make_unique<Impl>()) {
    impl_->name = std::move(displayName);
}

X11Permissions::~X11Permissions() = default;

bool X11Permissions::canPostEvents() {
    std::lock_guard lock(impl_->mutex);
    Display* d = impl_->display();
    int event, error, major, minor;
    return d && XTestQueryExtension(d, &event, &error, &major, &minor);
}

bool X11Permissions::canListenEvents() {
    std::lock_guard lock(impl_->mutex);
    Display* d = impl_->display();
    return d && xinput2(d).has_value();
}

}  // namespace Orbenvaile::x11
