#include "Orbenvaile/shell/DisplayCheck.hpp"

#include <gtest/gtest.h>

#include <map>

namespace Orbenvaile::shell {
namespace {

struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    bool xUp;
    bool waylandUp;
    bool qtHasWayland;
    std::optional<std::string> problem;
};

TEST(DisplayCheckTest, AProblemOnlyWhenNoPlatformQtWouldTryCanBeReached) {
    const std::vector<Case> cases = {
        {"nothing set", {}, true, true, true, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {"X answers", {{"DISPLAY", ":5"}}, true, false, false, std::nullopt},
        {"X silent", {{"DISPLAY", ":5"}}, false, false, false, "no X server answers at :5"},
        {"Wayland up, X silent", {{"DISPLAY", ":5"}, {"WAYLAND_DISPLAY", "wayland-0"}}, false, true, true,
         std::nullopt},
        {"Wayland up but Qt lacks it", {{"WAYLAND_DISPLAY", "wayland-0"}}, false, true, false, "DISPLAY is not set"},
        {"Wayland down, X up", {{"DISPLAY", ":5"}, {"WAYLAND_DISPLAY", "wayland-0"}}, true, false, true, std::nullopt},
        {"offscreen needs nothing", {{"QT_QPA_PLATFORM", "offscreen"}}, false, false, false, std::nullopt},
        {"xcb chosen, X silent", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":7"}, {"WAYLAND_DISPLAY", "w"}}, false,
         true, true, "no X server answers at :7"},
        {"xcb chosen, unset", {{"QT_QPA_PLATFORM", "xcb"}}, true, true, true, "DISPLAY is not set"},
        {"xcb with arguments", {{"QT_QPA_PLATFORM", "xcb:foo=1"}, {"DISPLAY", ":7"}}, true, false, false,
         std::nullopt},
        {"wayland chosen, none", {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "w"}}, true, false, true,
         "no Wayland compositor answers at w"},
        {"a list falls back to X", {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":2"}}, true, false, true,
         std::nullopt},
    };
    for (const auto& c : cases) {
        DisplaySession s;
        s.env = [&c](const char* name) -> const char* {
            const auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        s.xAnswers = [&c](const std::string&) { return c.xUp; };
        s.waylandAnswers = [&c](const std::string&) { return c.waylandUp; };
        s.qtHasWayland = c.qtHasWayland;
        EXPECT_EQ(displayProblem(s), c.problem) << c.what;
    }
}

}  // namespace
}  // namespace Orbenvaile::shell
