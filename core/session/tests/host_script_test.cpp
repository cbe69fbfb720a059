// The host machine's deep fuzz driver: its committed seeds must get past the handshake, or the
// fuzzer would spend its time at the first door. Each seed takes another road in and then on to
// what an admitted session does.
#include "../fuzz/host_script.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orbenvaile::session {
namespace {

TEST(HostScript, EverySeedGetsWhereItIsMeantTo) {
    struct Row {
        const char* road;
        std::size_t sessions;  // admitted, each one's path up and its datagrams opened
        bool input;
        bool sound;
        bool camera;            // only in a call
        bool file;              // only from an account
        const char* line = "";  // a line the host logs
    };
    const Row rows[] = {
        {"guest in a call, asked about", 1, true, true, true, false},
        {"own device on ov/1", 1, true, true, false, true},
        {"own device on version 3", 1, true, true, false, true},
        {"invited guest through the relay", 1, false, true, false, false},  // it only watches
        {"two guests in one call", 2, true, true, true, false},
        {"a call answered elsewhere", 0, false, false, false, false,
         "the caller stopped ringing here: answered on another device"},
    };
    const auto seeds = fuzzing::host_script_seeds();
    ASSERT_EQ(seeds.size(), std::size(rows));
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.road);
        fuzzing::HostScript script(seeds[i]);
        script.run();
        std::string trace;
        for (const auto& line : script.trace()) trace += line + "\n";
        EXPECT_EQ(script.sessions_admitted(), row.sessions) << trace;
        EXPECT_EQ(script.sessions_ready(), row.sessions) << trace;
        EXPECT_EQ(script.datagrams_opened() > 0, row.sessions > 0) << trace;
        EXPECT_EQ(script.raised<host_out::Input>(), row.input) << trace;
        EXPECT_EQ(script.raised<host_out::Audio>(), row.sound) << trace;
        EXPECT_EQ(script.raised<host_out::CameraFrame>(), row.camera) << trace;
        EXPECT_EQ(script.raised<host_out::FileChunk>(), row.file) << trace;
        EXPECT_NE(trace.find(row.line), std::string::npos) << trace;
    }
}

}  // namespace
}  // namespace orbenvaile::session
