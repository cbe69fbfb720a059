#include "Orbenvaile/platform/IdleTime.hpp"

// Qt first: X11's headers define names (Status, Bool) that Qt's use.
#include <QDBusConnection>
#include <QDBusInterface>
#include <QVariant>
#include <chrono>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace Orbenvaile::platform {

struct IdleTime::X {
    Display* display = nullptr;
    XScreenSaverInfo* info = nullptr;
    ~X() {
        if (info != nullptr) XFree(info);
        if (display != nullptr) XCloseDisplay(display);
    }
};

double idleSecondsFrom(const LogindIdle& hint, std::uint64_t nowUs) {
    if (!hint.idle || hint.sinceUs == 0 || hint.sinceUs > nowUs) return 0;
    return static_cast<double>(nowUs - hint.sinceUs) / 1e6;
}

IdleTime::IdleTime(const std::string& display) : x_(std::make_unique<X>()) {
    x_->display = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    int event = 0;
    int error = 0;
    if (x_->display != nullptr && XScreenSaverQueryExtension(x_->display, &event, &error))
        x_->info = XScreenSaverAllocInfo();
}

IdleTime::~IdleTime() = default;

std::optional<double> IdleTime::x11Seconds() {
    if (x_->display == nullptr || x_->info == nullptr) return std::nullopt;
    if (!XScreenSaverQueryInfo(x_->display, DefaultRootWindow(x_->display), x_->info)) return std::nullopt;
    return static_cast<double>(x_->info->idle) / 1000.0;
}

std::optional<LogindIdle> IdleTime::logindHint() {
    QDBusInterface session("org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                           "org.freedesktop.login1.Session", QDBusConnection::systemBus());
    if (!session.isValid()) return std::nullopt;
    const QVariant idle = session.property("IdleHint");
    const QVariant since = session.property("IdleSinceHint");
    if (!idle.isValid() || !since.isValid()) return std::nullopt;
    return LogindIdle{idle.toBool(), since.toULongLong()};
}

std::optional<double> IdleTime::seconds() {
    if (auto x = x11Seconds()) return x;
    const auto hint = logindHint();
    if (!hint) return std::nullopt;
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return idleSecondsFrom(*hint, static_cast<std::uint64_t>(now));
}

}  // namespace Orbenvaile::platform
