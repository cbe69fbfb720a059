#include "Orbenvaile/platform/IdleTime.hpp"

#include <gtest/gtest.h>

#include "testing/media/Xvfb.hpp"

namespace Orbenvaile::platform {
namespace {

TEST(IdleTime, LogindHintTable) {
    EXPECT_EQ(idleSecondsFrom({false, 1'000'000}, 700'000'000), 0);
    EXPECT_EQ(idleSecondsFrom({true, 100'000'000}, 700'000'000), 600);
    EXPECT_EQ(idleSecondsFrom({true, 0}, 700'000'000), 0);            // never set
    EXPECT_EQ(idleSecondsFrom({true, 800'000'000}, 700'000'000), 0);  // in the future
}

TEST(IdleTime, TheXServerAnswers) {
    std::string why;
    auto x = OrbenvaileMediaTesting::Xvfb::start(320, 240, why);
    if (!x) GTEST_SKIP() << why;
    IdleTime idle(x->display());
    const auto seconds = idle.x11Seconds();
    ASSERT_TRUE(seconds);
    EXPECT_GE(*seconds, 0.0);
    EXPECT_TRUE(idle.seconds());  // the X answer comes first

    IdleTime none(":987654");  // no such display: X gives nothing
    EXPECT_FALSE(none.x11Seconds());
}

}  // namespace
}  // namespace Orbenvaile::platform
