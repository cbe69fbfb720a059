#include "Orbenvaile/platform/LoginItems.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusMessage>
#include <QDBusReply>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

namespace Orbenvaile::platform {

namespace fs = std::filesystem;

std::optional<fs::path> XdgAutostart::standardFolder(const char* xdgConfigHome, const char* home) {
    if (xdgConfigHome && *xdgConfigHome == '/') return fs::path(xdgConfigHome) / "autostart";
    if (home && *home == '/') return fs::path(home) / ".config" / "autostart";
    return std::nullopt;
}

fs::path XdgAutostart::runningProgram() {
    std::error_code ec;
    std::string self = fs::read_symlink("/proc/self/exe", ec).string();
    if (ec) return {};
    // A file replaced under the running program (an update) still names where the program lives.
    constexpr std::string_view deleted = " (deleted)";
    if (self.ends_with(deleted)) self.resize(self.size() - deleted.size());
    return self;
}

std::optional<std::string> XdgAutostart::execLine(const fs::path& program) {
    const std::string path = program.string();
    if (!program.is_absolute() || path.find_first_of("\n\r") != std::string::npos) return std::nullopt;
    // Reserved characters call for quotes; inside them ", `, $ and \ take a backslash.
    const bool quoted = path.find_first_of(" \t\"'\\><~|&;$*?#()`") != std::string::npos;
    std::string arg;
    for (char c : path) {
        if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) arg += '\\';
        arg += c;
    }
    if (quoted) arg = '"' + arg + '"';
    // Then the value's own escapes: a backslash is written twice; a field code's % is doubled.
    std::string out;
    for (char c : arg) {
        if (c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out;
}

LoginItem::Status XdgAutostart::status() {
    std::ifstream in(entry());
    if (!in) return Status::notRegistered;
    std::string line;
    std::optional<std::string> exec;
    while (std::getline(in, line)) {
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return Status::notRegistered;
        if (line.starts_with("Exec=") && !exec) exec = line.substr(5);
    }
    in.close();
    // Left by a copy of the program at another place (or by an older one that gave a bare name).
    const auto wanted = execLine(program_);
    if (wanted && exec != wanted) write();
    return Status::enabled;
}

std::optional<std::string> XdgAutostart::setRegistered(bool registered) {
    std::error_code ec;
    if (!registered) {
        if (!fs::remove(entry(), ec) && ec) return "The login item could not be removed: " + ec.message();
        return std::nullopt;
    }
    return write();
}

std::optional<std::string> XdgAutostart::write() {
    const auto exec = execLine(program_);
    if (!exec) return "The login item could not be written: the program's path \"" + program_.string() +
                      "\" cannot be started at login";
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) return "The autostart folder could not be made: " + ec.message();
    std::ostringstream text;
    text << "[Desktop Entry]\nType=Application\nName=Orbenvaile\nExec=" << *exec
         << "\nIcon=orbenvaile\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    const std::string body = text.str();
    // Written beside and renamed, so a half-written entry never starts anything.
    const fs::path temp = folder_ / ".orbenvaile.desktop.tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return std::string("The login item could not be written: ") + std::strerror(errno);
    const bool written = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
    ::close(fd);
    if (!written || ::rename(temp.c_str(), entry().c_str()) != 0) {
        ::unlink(temp.c_str());
        return std::string("The login item could not be written: ") + std::strerror(errno);
    }
    return std::nullopt;
}

namespace {

constexpr int callTimeoutMs = 5000;

QDBusMessage managerCall(const char* method) {
    return QDBusMessage::createMethodCall("org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                          "org.freedesktop.systemd1.Manager", method);
}

}  // namespace

LoginItem::Status SystemdUserUnit::status() {
    auto call = managerCall("GetUnitFileState");
    call << QString::fromStdString(unit_);
    QDBusReply<QString> reply = bus_.call(call, QDBus::Block, callTimeoutMs);
    if (!reply.isValid()) return Status::notFound;
    const QString state = reply.value();
    if (state == "enabled" || state == "enabled-runtime" || state == "linked" || state == "linked-runtime")
        return Status::enabled;
    return Status::notRegistered;
}

namespace {

// What a person reads when systemd did not do it: what was asked, and why in words, not the bus's
// own message ("Not connected to D-Bus server").
std::string unitFailure(bool registered, const std::string& unit, const QDBusMessage& reply) {
    const std::string asked = std::string("systemd could not ") + (registered ? "enable " : "disable ") + unit + ": ";
    const QString name = reply.errorName();
    if (name == "org.freedesktop.DBus.Error.Disconnected" || name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
        name == "org.freedesktop.DBus.Error.NameHasNoOwner" || name == "org.freedesktop.DBus.Error.NoReply" ||
        name == "org.freedesktop.DBus.Error.Timeout")
        return asked + "your session's service manager (systemd --user) does not answer.";
    return asked + reply.errorMessage().toStdString();
}

}  // namespace

std::optional<std::string> SystemdUserUnit::setRegistered(bool registered) {
    auto call = managerCall(registered ? "EnableUnitFiles" : "DisableUnitFiles");
    call << QStringList{QString::fromStdString(unit_)} << false;  // not only for this boot
    if (registered) call << true;                                  // replace links of others
    QDBusMessage reply = bus_.call(call, QDBus::Block, callTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) return unitFailure(registered, unit_, reply);
    QDBusMessage reload = bus_.call(managerCall("Reload"), QDBus::Block, callTimeoutMs);
    if (reload.type() == QDBusMessage::ErrorMessage) return unitFailure(registered, unit_, reload);
    return std::nullopt;
}

}  // namespace Orbenvaile::platform
