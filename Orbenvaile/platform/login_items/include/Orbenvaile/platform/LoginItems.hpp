// Open at login is the desktop entry "orbenvaile.desktop" in the user's autostart folder
// ($XDG_CONFIG_HOME/autostart); it counts as enabled while it exists and is not marked hidden.
// It starts the program by its absolute path, since the session's PATH at login need not hold
// the program's folder; an enabled entry that names another path is rewritten when read, so a
// program that moved keeps opening at login.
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
    // `folder` is the autostart folder; `program` the absolute path of the program the entry starts.
    XdgAutostart(std::filesystem::path folder, std::filesystem::path program)
        : folder_(std::move(folder)), program_(std::move(program)) {}
    // The autostart folder of this user; none without a configuration folder.
    static std::optional<std::filesystem::path> standardFolder(const char* xdgConfigHome, const char* home);
    // The running program's own file; empty when it cannot be read.
    static std::filesystem::path runningProgram();
    // The entry's Exec value that starts `program`, quoted and escaped as desktop entries want;
    // none for a path no entry can start (relative, or with a line break).
    static std::optional<std::string> execLine(const std::filesystem::path& program);

    Status status() override;
    std::optional<std::string> setRegistered(bool registered) override;
    std::filesystem::path entry() const { return folder_ / "orbenvaile.desktop"; }

private:
    std::optional<std::string> write();

    std::filesystem::path folder_;
    std::filesystem::path program_;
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
