#include <gtest/gtest.h>

#include "Orbenvaile/platform/CanberraSounds.hpp"

namespace Orbenvaile::platform {
namespace {

TEST(CanberraSoundsTest, OurNamesMapToTheThemesEvents) {
    EXPECT_EQ(themeSoundFor("Submarine"), std::optional<std::string>("phone-incoming-call"));
    EXPECT_EQ(themeSoundFor("Glass"), std::optional<std::string>("message-new-instant"));
    EXPECT_EQ(themeSoundFor("Ping"), std::nullopt);
    dispatch::RecordingLogSink log;
    CanberraSounds sounds(log);
    EXPECT_EQ(sounds.playLooping("Ping"), nullptr);
    // With or without a sound server this neither hangs nor crashes; dropping it stops it.
    auto playing = sounds.playLooping("Submarine");
    playing.reset();
}

}  // namespace
}  // namespace Orbenvaile::platform
