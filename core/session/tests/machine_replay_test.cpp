// The fuzz targets' drivers: one input, one run. Run twice, an input gives the same outputs bit
// for bit, so whatever a fuzzer finds replays; its first eight bytes are the seed that decides
// every random byte.
#include <gtest/gtest.h>

#include "../fuzz/machine_drivers.hpp"
#include "orbenvaile/wire/json_writer.hpp"

namespace orbenvaile::session {
namespace {

// Eight seed bytes, then a guest's hello framed as a viewer writes it, then noise.
Bytes seeded_hello(std::uint8_t seed) {
    Bytes input(8, seed);
    wire::Hello hello;
    hello.version = kVersionV3;
    hello.nonce = Bytes(32, 0x11);
    const auto share = EphemeralShare::from_secret(Protocol::V3, crypto::Secret<32>(std::array<std::uint8_t, 32>{7}));
    hello.key_share = Bytes(share.public_share.begin(), share.public_share.end());
    hello.size = {1280, 800};
    hello.guest = wire::Guest{"Ann"};
    ControlChannel channel;
    channel.send_json(wire::json::to_text(*wire::json::to_value(wire::ControlMessage(hello))));
    const Bytes framed = channel.take_write_bytes();
    input.insert(input.end(), framed.begin(), framed.end());
    for (int i = 0; i < 40; ++i) input.push_back(static_cast<std::uint8_t>(i * 37));
    return input;
}

TEST(FuzzReplay, AnInputGivesTheSameOutputsEveryRun) {
    const Bytes inputs[] = {seeded_hello(1), seeded_hello(2), Bytes{1, 2, 3}, Bytes{}};
    for (const auto& input : inputs) {
        const auto host = fuzzing::run_host_machine(input);
        EXPECT_FALSE(host.empty());
        EXPECT_EQ(host, fuzzing::run_host_machine(input)) << input.size();
        const auto viewer = fuzzing::run_viewer_machine(input);
        EXPECT_FALSE(viewer.empty());
        EXPECT_EQ(viewer, fuzzing::run_viewer_machine(input)) << input.size();
    }
    const auto answered = fuzzing::run_host_machine(seeded_hello(1));
    EXPECT_TRUE(std::any_of(answered.begin(), answered.end(), [](const HostOutput& o) {
        return std::holds_alternative<host_out::WriteControl>(o);
    })) << "the hello drew a challenge";
    // The seed decides the random draws: the host's challenge differs, and the viewer's hello.
    EXPECT_NE(fuzzing::run_host_machine(seeded_hello(1)), fuzzing::run_host_machine(seeded_hello(2)));
    EXPECT_NE(fuzzing::run_viewer_machine(seeded_hello(1)), fuzzing::run_viewer_machine(seeded_hello(2)));
}

}  // namespace
}  // namespace orbenvaile::session
