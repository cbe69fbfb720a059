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

// Where the person named no platform and an X server answers, the program runs on X (XWayland in a
// Wayland session), where the press source reads who pressed from X's own events; with no X server,
// on the compositor, where the press source judges by what the program posted. A platform the
// person named is kept.
TEST(DisplayCheckTest, ThePlatformChosenIsOneWhosePressesTheConsentButtonsCanJudge) {
    struct Row {
        const char* what;
        std::map<std::string, std::string> env;
        bool xUp, waylandUp;
        std::optional<std::string> set;  // QT_QPA_PLATFORM for Qt
        std::string expected;
        PressRule presses;
    };
    const Row rows[] = {
        {"X11 session", {{"DISPLAY", ":0"}}, true, false, "xcb", "xcb", PressRule::xEvents},
        {"Wayland session with XWayland, the compositor after X",
         {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}},
         true,
         true,
         "xcb;wayland",
         "xcb",
         PressRule::xEvents},
        {"Wayland session, XWayland named but silent",
         {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}},
         false,
         true,
         std::nullopt,
         "wayland",
         PressRule::posted},
        {"Wayland session without XWayland",
         {{"WAYLAND_DISPLAY", "wayland-0"}},
         false,
         true,
         std::nullopt,
         "wayland",
         PressRule::posted},
        {"the person named wayland",
         {{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "w"}},
         true,
         true,
         std::nullopt,
         "wayland",
         PressRule::posted},
        {"the person named xcb",
         {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "w"}},
         true,
         true,
         std::nullopt,
         "xcb",
         PressRule::xEvents},
        {"the person's list, its first silent",
         {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":0"}},
         true,
         false,
         std::nullopt,
         "xcb",
         PressRule::xEvents},
        {"the person named offscreen",
         {{"QT_QPA_PLATFORM", "offscreen"}},
         false,
         false,
         std::nullopt,
         "offscreen",
         PressRule::xEvents},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        DisplaySession s;
        s.env = [&r](const char* name) -> const char* {
            const auto it = r.env.find(name);
            return it == r.env.end() ? nullptr : it->second.c_str();
        };
        s.xAnswers = [&r](const std::string&) { return r.xUp; };
        s.waylandAnswers = [&r](const std::string&) { return r.waylandUp; };
        s.qtHasWayland = true;
        const auto choice = choosePlatform(s);
        EXPECT_EQ(choice.platform, r.set);
        EXPECT_EQ(choice.expected, r.expected);
        EXPECT_EQ(choice.presses, r.presses);
        EXPECT_EQ(pressRuleFor(r.expected), r.presses);
        EXPECT_FALSE(choice.reason.empty());
    }
}

}  // namespace
}  // namespace Orbenvaile::shell
