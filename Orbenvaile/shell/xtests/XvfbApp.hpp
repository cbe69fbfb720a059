// An X server of the tests' own (Xvfb) with a private session bus and the Qt application on it,
// for the shell's tests on X.
#pragma once

#include <QApplication>
#include <cstdlib>
#include <memory>
#include <string>

#include "testing/media/Xvfb.hpp"
#include "testing/shell/PrivateBus.hpp"
#include "testing/shell/Process.hpp"

namespace Orbenvaile::shell {

class XvfbApp {
public:
    // False, saying why, when no X server came up.
    bool startServer(int width, int height, std::string& why) {
        std::string reason;
        xvfb_ = OrbenvaileMediaTesting::Xvfb::start(width, height, reason);
        if (!xvfb_) why = "no X server: " + reason;
        return xvfb_ != nullptr;
    }
    const std::string& display() const { return xvfb_->display(); }

    // A session bus of our own, so Qt's look for the desktop's services (the tray among them)
    // finds a bus that answers; then the application on the server.
    void startApplication() {
        bus_ = std::make_unique<testing::shell::PrivateBus>();
        if (bus_->up()) setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().toStdString().c_str(), 1);
        setenv("DISPLAY", display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        app_ = std::make_unique<QApplication>(testing::shell::applicationArgc(), testing::shell::applicationArgv());
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void stopApplication() { app_.reset(); }
    // The application, the server, the bus.
    void stop() {
        app_.reset();
        xvfb_.reset();
        bus_.reset();
    }

private:
    std::unique_ptr<testing::shell::PrivateBus> bus_;
    std::unique_ptr<OrbenvaileMediaTesting::Xvfb> xvfb_;
    std::unique_ptr<QApplication> app_;
};

}  // namespace Orbenvaile::shell
