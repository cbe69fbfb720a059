#include <X11/extensions/XTest.h>

#include <mutex>
#include <optional>

#include "Orbenvaile/platform/x11_input/X11Input.hpp"
#include "X11Support.hpp"

namespace Orbenvaile::x11 {

struct X11Permissions::Impl {
    std::string name;
    std::mutex mutex;
    std::unique_ptr<Connection> connection;
    // Whether the server has XTest: its extensions are fixed for its life, and a connection of
    // ours that breaks ends the program, so the answer stands while the connection does.
    std::optional<bool> xtest;

    // A connection, opened again while the display cannot be reached.
    Display* display() {
        if (!connection || !connection->ok()) {
            connection = std::make_unique<Connection>(name);
            xtest.reset();
        }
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
    if (!d) return false;
    // Asked every two seconds: answered without a round trip to the server once known.
    if (!impl_->xtest) {
        int event, error, major, minor;
        impl_->xtest = XTestQueryExtension(d, &event, &error, &major, &minor) != 0;
    }
    return *impl_->xtest;
}

bool X11Permissions::canListenEvents() {
    std::lock_guard lock(impl_->mutex);
    Display* d = impl_->display();
    return d && xinput2(d).has_value();
}

}  // namespace Orbenvaile::x11
