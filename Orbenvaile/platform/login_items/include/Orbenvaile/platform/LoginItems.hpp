// Open at login is the desktop entry "orbenvaile.desktop" in the user's autostart folder
// ($XDG_CONFIG_HOME/autostart); it counts as enabled while it exists and is not marked hidden.
// The relauncher's service is a systemd user unit, enabled and disabled through the user
// manager's D-Bus interface; a unit systemd does not know is "not found".
#pragma once

#include <QDBusConnection>
#include <filesystem>
#include <string>

#include "Orbenvaile/model/AppModel.hpp"

namespace Orbenvaile::platform {

class XdgAutostart final : public LoginItem {
public:
    // `folder` is the autostart folder; `exec` the command line the entry starts.
    XdgAutostart(std::filesystem::path folder, std::string exec)
        : folder_(std::move(folder)), exec_(std::move(exec)) {}
    // The autostart folder of this user; none without a configuration folder.
    static std::optional<std::filesystem::path> standardFolder(const char* xdgConfigHome, const char* home);

    Status status() override;
    std::optional<std::string> setRegistered(bool registered) override;
    std::filesystem::path entry() const { return folder_ / "orbenvaile.desktop"; }

private:
    std::filesystem::path folder_;
    std::string exec_;
};

class SystemdUserUnit final : public LoginItem {
public:
    SystemdUserUnit(QDBusConnection bus, std::string unit) : bus_(std::move(bus)), unit_(std::move(unit)) {}
    Status status() override;
    std::optional<std::string> setRegistered(bool registered) override;

private:
    QDBusConnection bus_;
    std::string unit_;
};

}  // namespace Orbenvaile::platform
