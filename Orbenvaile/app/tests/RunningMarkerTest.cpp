// The relaunch marker as a run holds it: a marker left behind by a run that did not end cleanly
// makes the next run say so (error-log sharing reads it), and a clean end leaves none behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "Orbenvaile/RelaunchMarker.hpp"
#include "Orbenvaile/app/StartUp.hpp"
#include "testing/shell/Process.hpp"

namespace Orbenvaile::app {
namespace {

TEST(RunningMarker, OnlyARunAfterOneThatDidNotEndCleanlyIsToldSo) {
    testing::shell::TempFolder folder;
    setenv("XDG_STATE_HOME", folder.path.c_str(), 1);
    const auto marker = RelaunchMarker::standard();
    {
        const RunningMarker first;
        EXPECT_FALSE(first.previousRunUnclean());
        EXPECT_EQ(marker.read(ORBENVAILE_BUNDLE_ID), ::getpid()) << "held while the run lasts";
    }
    EXPECT_EQ(marker.read(ORBENVAILE_BUNDLE_ID), std::nullopt) << "a clean end leaves no marker";
    {
        const RunningMarker clean;
        EXPECT_FALSE(clean.previousRunUnclean());
    }
    // A run that was killed: its marker stays.
    marker.write(ORBENVAILE_BUNDLE_ID, 999999);
    {
        const RunningMarker afterKill;
        EXPECT_TRUE(afterKill.previousRunUnclean());
    }
    const RunningMarker next;
    EXPECT_FALSE(next.previousRunUnclean());
}

}  // namespace
}  // namespace Orbenvaile::app
