// The viewer machine's deep fuzz driver: its committed seeds must get past the handshake and on
// to a running session, or the fuzzer would spend its time at the first door.
#include "../fuzz/viewer_script.hpp"

#include <gtest/gtest.h>

namespace orbenvaile::session {
namespace {

TEST(ViewerScript, EverySeedReachesARunningSession) {
    const char* const roads[] = {
        "guest on ov/1", "guest on version 3", "account on ov/1 after a pending notice",
        "account on version 3", "guest through the relay",
    };
    const auto seeds = fuzzing::viewer_script_seeds();
    ASSERT_EQ(seeds.size(), std::size(roads));
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        SCOPED_TRACE(roads[i]);
        fuzzing::ViewerScript script(seeds[i]);
        script.run();
        EXPECT_TRUE(script.welcomed());
        EXPECT_TRUE(script.viewer().datagram_path_up());
        EXPECT_GT(script.frames_delivered(), 0u);
        EXPECT_GT(script.datagrams_opened(), 0u);
    }
}

}  // namespace
}  // namespace orbenvaile::session
