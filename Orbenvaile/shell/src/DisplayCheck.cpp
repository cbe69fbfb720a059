#include "Orbenvaile/shell/DisplayCheck.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLibraryInfo>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>
#include <algorithm>

// Xlib last: its macros (None, Bool, Status) would rename names above.
#include <X11/Xlib.h>

namespace Orbenvaile::shell {

namespace {

std::string value(const DisplaySession& s, const char* name) {
    const char* v = s.env ? s.env(name) : nullptr;
    return v != nullptr ? std::string(v) : std::string();
}

// The platforms Qt tries, in order: "wayland;xcb" names choices; arguments follow a colon ("xcb:foo").
std::vector<std::string> platformChoices(const std::string& list) {
    std::vector<std::string> choices;
    std::size_t at = 0;
    while (at <= list.size()) {
        const auto end = std::min(list.find(';', at), list.size());
        const std::string entry = list.substr(at, end - at);
        if (!entry.empty()) choices.push_back(entry.substr(0, entry.find(':')));
        at = end + 1;
    }
    return choices;
}

std::optional<std::string> xProblem(const DisplaySession& s, const std::string& display) {
    if (display.empty()) return "DISPLAY is not set";
    if (!s.xAnswers || !s.xAnswers(display)) return "no X server answers at " + display;
    return std::nullopt;
}

std::optional<std::string> waylandProblem(const DisplaySession& s, const std::string& wayland) {
    if (wayland.empty()) return "WAYLAND_DISPLAY is not set";
    if (!s.qtHasWayland) return "this Qt has no Wayland support";
    if (!s.waylandAnswers || !s.waylandAnswers(wayland)) return "no Wayland compositor answers at " + wayland;
    return std::nullopt;
}

bool connectsTo(const std::filesystem::path& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath.string();
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

DisplaySession DisplaySession::current() {
    DisplaySession s;
    s.env = [](const char* name) { return std::getenv(name); };
    s.xAnswers = [](const std::string& display) {
        ::Display* d = XOpenDisplay(display.c_str());
        if (d == nullptr) return false;
        XCloseDisplay(d);
        return true;
    };
    s.waylandAnswers = [](const std::string& wayland) {
        std::filesystem::path path(wayland);
        if (path.is_relative()) {
            const char* runtime = std::getenv("XDG_RUNTIME_DIR");
            if (runtime == nullptr || *runtime != '/') return false;
            path = std::filesystem::path(runtime) / path;
        }
        return connectsTo(path);
    };
    std::error_code error;
    const std::filesystem::path platforms =
        std::filesystem::path(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString()) / "platforms";
    for (const auto& entry : std::filesystem::directory_iterator(platforms, error))
        if (entry.path().filename().string().starts_with("libqwayland")) s.qtHasWayland = true;
    return s;
}

std::optional<std::string> displayProblem(const DisplaySession& s) {
    const std::string display = value(s, "DISPLAY");
    const std::string wayland = value(s, "WAYLAND_DISPLAY");
    auto choices = platformChoices(value(s, "QT_QPA_PLATFORM"));
    if (choices.empty()) {
        if (display.empty() && wayland.empty()) return "neither DISPLAY nor WAYLAND_DISPLAY is set";
        choices = {"wayland", "xcb"};
        if (wayland.empty()) choices.erase(choices.begin());  // left out, so the reason is X's
    }
    // Qt takes the first choice it can open; the reason given is the last one's.
    std::optional<std::string> problem;
    for (const auto& choice : choices) {
        if (choice == "xcb") {
            problem = xProblem(s, display);
        } else if (choice.starts_with("wayland")) {
            problem = waylandProblem(s, wayland);
        } else {
            return std::nullopt;  // offscreen, vnc, a framebuffer: no display server to reach
        }
        if (!problem) return std::nullopt;
    }
    return problem;
}

PressRule pressRuleFor(const std::string& qtPlatform) {
    return qtPlatform.starts_with("wayland") ? PressRule::posted : PressRule::xEvents;
}

PlatformChoice choosePlatform(const DisplaySession& s) {
    const std::string display = value(s, "DISPLAY");
    const std::string wayland = value(s, "WAYLAND_DISPLAY");
    const std::string named = value(s, "QT_QPA_PLATFORM");
    const auto chosen = [](std::optional<std::string> platform, std::string expected, std::string reason) {
        const auto rule = pressRuleFor(expected);
        return PlatformChoice{std::move(platform), std::move(expected), rule, std::move(reason)};
    };
    if (const auto choices = platformChoices(named); !choices.empty()) {
        // Qt takes the first it can open, as the display check reckons.
        for (const auto& choice : choices) {
            const bool opens = choice == "xcb"                    ? !xProblem(s, display)
                               : choice.starts_with("wayland") ? !waylandProblem(s, wayland)
                                                                 : true;
            if (opens) return chosen(std::nullopt, choice, "QT_QPA_PLATFORM is " + named);
        }
        return chosen(std::nullopt, choices.back(), "QT_QPA_PLATFORM is " + named);
    }
    if (!xProblem(s, display)) {
        // Where Qt's X platform cannot load (a library it needs is missing) Qt goes on to the
        // compositor, and the press source follows the platform Qt took.
        const bool compositor = !waylandProblem(s, wayland);
        return chosen(compositor ? "xcb;wayland" : "xcb", "xcb", "an X server answers at " + display);
    }
    if (!waylandProblem(s, wayland))
        return chosen(std::nullopt, "wayland", "no X server answers; the Wayland compositor at " + wayland);
    return chosen(std::nullopt, "xcb", "neither an X server nor a Wayland compositor answers");
}

PlatformChoice applyPlatformChoice(const DisplaySession& session) {
    auto choice = choosePlatform(session);
    if (choice.platform) ::setenv("QT_QPA_PLATFORM", choice.platform->c_str(), 1);
    return choice;
}

void forgetPlatformChoice(const PlatformChoice& choice) {
    if (choice.platform) ::unsetenv("QT_QPA_PLATFORM");
}

}  // namespace Orbenvaile::shell
