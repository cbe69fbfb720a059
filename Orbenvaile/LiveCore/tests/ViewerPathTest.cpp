#include "Orbenvaile/LiveCore/ViewerPath.hpp"

#include <gtest/gtest.h>

#include "OrbenvaileMedia/ViewerPipeline.hpp"
#include "testing/media/FakeMediaSinks.hpp"
#include "testing/media/FakeVideoBackends.hpp"

namespace Orbenvaile::live {
namespace {

// The sound buffer follows the path the engine reports; a TCP tunnel gets 120 ms.
TEST(ViewerPath, DepthFollowsThePathTable) {
    struct Row {
        const char* text;
        int depthMs;
    };
    for (const Row& r : {Row{"direct", 60}, Row{"udpRelay", 60}, Row{"webTransport", 60}, Row{"tcpTunnel", 120},
                         Row{"carrier pigeon", 60}, Row{"", 60}}) {
        OrbenvaileMediaTesting::FakeVideoBackends backends;
        auto audio = std::make_unique<OrbenvaileMediaTesting::FakeAudioPlayback>();
        auto* playback = audio.get();
        OrbenvaileMedia::ViewerPipeline pipeline(backends, std::move(audio));
        std::vector<std::string> logs;
        applyViewerPath("mac-1", r.text, &pipeline, [&](const std::string& l) { logs.push_back(l); });
        ASSERT_FALSE(playback->depths.empty()) << r.text;
        EXPECT_EQ(playback->depths.back(), r.depthMs) << r.text;
        EXPECT_EQ(logs, std::vector<std::string>{std::string("viewer mac-1: path ") + r.text});
    }
    // A session without a pipeline only logs.
    std::vector<std::string> logs;
    applyViewerPath("mac-2", "tcpTunnel", nullptr, [&](const std::string& l) { logs.push_back(l); });
    EXPECT_EQ(logs.size(), 1u);
}

}  // namespace
}  // namespace Orbenvaile::live
