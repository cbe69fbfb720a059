#include <gtest/gtest.h>

#include "Orbenvaile/platform/wayland_input/WaylandInput.hpp"

namespace Orbenvaile::wayland {
namespace {

TEST(SessionChoiceTest, TheSessionTypeDecidesAndTheWaylandDisplayOnlyWhenItSaysNeither) {
    struct Case {
        const char* type;
        const char* display;
        bool wayland;
    };
    const Case cases[] = {
        {"wayland", "wayland-0", true}, {"wayland", nullptr, true}, {"x11", "wayland-0", false},
        {"x11", nullptr, false},        {"tty", "wayland-0", true}, {nullptr, "wayland-1", true},
        {nullptr, "", false},           {nullptr, nullptr, false},  {"", nullptr, false},
    };
    for (const auto& c : cases) {
        const auto choice = chooseSession(c.type, c.display);
        EXPECT_EQ(choice.wayland, c.wayland) << (c.type ? c.type : "(unset)") << " / " << (c.display ? c.display : "(unset)");
        EXPECT_FALSE(choice.reason.empty());
    }
}

TEST(SessionChoiceTest, TheWaylandShieldRefusesWithTheCurtainsText) {
    WaylandInputShield shield;
    EXPECT_FALSE(shield.raise({}));
    EXPECT_EQ(shield.unavailable(), std::string("the curtain needs an X11 session on that computer"));
}

}  // namespace
}  // namespace Orbenvaile::wayland
