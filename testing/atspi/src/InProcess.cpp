#include "testing/atspi/InProcess.hpp"

#include <atspi/atspi.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>

#include "testing/atspi/Atspi.hpp"

namespace testing::atspi {

std::unique_ptr<InProcessSession> InProcessSession::start(const std::string& display, std::string& why) {
    const char* launcher = "/usr/libexec/at-spi-bus-launcher";
    if (::access(launcher, X_OK) != 0) {
        why = std::string(launcher) + " is missing (at-spi2-core)";
        return nullptr;
    }
    std::unique_ptr<InProcessSession> s(new InProcessSession);
    s->bus_ = std::make_unique<testing::shell::PrivateBus>();
    if (!s->bus_->up()) {
        why = "no private session bus (dbus-daemon)";
        return nullptr;
    }
    const std::string address = s->bus_->address().toStdString();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    s->launcher_ = testing::shell::spawn({launcher, "--launch-immediately"},
                                         {"DBUS_SESSION_BUS_ADDRESS=" + address, "DISPLAY=" + display,
                                          "XDG_RUNTIME_DIR=" + s->runtime_.path.string()},
                                         true);
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    ::setenv("QT_ACCESSIBILITY", "1", 1);
    // Qt's loop not on GLib's: the tool runs GLib's default loop on its thread while Qt answers
    // it here.
    ::setenv("QT_NO_GLIB", "1", 1);
    s->app_ = std::make_unique<QApplication>(testing::shell::applicationArgc(), testing::shell::applicationArgv());
    QApplication::setQuitOnLastWindowClosed(false);
    return s;
}

InProcessSession::~InProcessSession() {
    app_.reset();
    testing::shell::stopChild(launcher_);
    bus_.reset();
}

ToolThread::ToolThread(std::function<void()> work) {
    thread_ = std::thread([this, work = std::move(work)] {
        if (atspi_init() <= 1) {
            answerPatiently();
            // Every question goes to the application: no cache that waits for the event stream.
            if (AtspiAccessible* desktop = atspi_get_desktop(0)) {
                atspi_accessible_set_cache_mask(desktop, ATSPI_CACHE_NONE);
                g_object_unref(desktop);
            }
            work();
        }
        done_ = true;
    });
}

ToolThread::~ToolThread() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace testing::atspi
