// The host machine's deep fuzz driver: its committed seeds must get past the handshake, or the
// fuzzer would spend its time at the first door. Each seed admits a viewer by another road, brings
// its datagram path up and has the viewer open what the host sends.
#include "../fuzz/host_script.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orbenvaile::session {
namespace {

TEST(HostScript, EverySeedAdmitsAViewerAndCarriesItsDatagrams) {
    const auto seeds = fuzzing::host_script_seeds();
    ASSERT_EQ(seeds.size(), 4u);
    const char* const roads[] = {"guest in a call, asked about", "own device on ov/1", "own device on version 3",
                                 "invited guest through the relay"};
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        SCOPED_TRACE(roads[i]);
        fuzzing::HostScript script(seeds[i]);
        script.run();
        std::string trace;
        for (const auto& line : script.trace()) trace += line + "\n";
        EXPECT_EQ(script.sessions_admitted(), 1u) << trace;
        EXPECT_EQ(script.sessions_ready(), 1u) << trace;
        EXPECT_GT(script.datagrams_opened(), 0u) << trace;
        EXPECT_EQ(script.raised<host_out::Input>(), i != 3) << trace;  // an invited guest only watches
        if (i == 0) {  // the guest in a call: its sound and its camera reach the host
            EXPECT_TRUE(script.raised<host_out::Audio>()) << trace;
            EXPECT_TRUE(script.raised<host_out::CameraFrame>()) << trace;
        }
    }
}

}  // namespace
}  // namespace orbenvaile::session
