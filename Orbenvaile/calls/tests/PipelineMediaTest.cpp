#include <gtest/gtest.h>

#include <regex>

#include "Orbenvaile/calls/CallDriver.hpp"
#include "Orbenvaile/calls/PipelineMedia.hpp"
#include "dispatch/ManualClock.hpp"

namespace Orbenvaile::calls {
namespace {

TEST(PipelineMediaTest, HistoryIdsAreUpperCaseUUIDsAndInvitationsAreFresh) {
    dispatch::ManualClock clock;
    PipelineMedia media({.graph = nullptr, .executors = clock, .clock = clock});
    const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    const auto a = media.newUUID();
    EXPECT_TRUE(std::regex_match(a, uuid)) << a;
    EXPECT_NE(a, media.newUUID());
    const auto r = media.secureRandom();
    ASSERT_TRUE(r);
    EXPECT_EQ(invitationText(*r).size(), 32u);
    EXPECT_NE(r, media.secureRandom());
    // Linux asks nobody for the camera; without a camera source there is nothing to open.
    EXPECT_EQ(media.cameraPermission(), Permission::granted);
    EXPECT_EQ(media.makeCamera(std::nullopt), nullptr);
}

// A call still connects where no sound system started: no microphone and no player, rather than a
// pipeline over a missing audio graph.
TEST(PipelineMediaTest, WithoutASoundSystemThereIsNoMicrophoneOrPlayer) {
    dispatch::ManualClock clock;
    PipelineMedia media({.graph = nullptr, .executors = clock, .clock = clock});
    EXPECT_EQ(media.makeMicrophone(), nullptr);
    EXPECT_EQ(media.makePlayer(), nullptr);
}

}  // namespace
}  // namespace Orbenvaile::calls
