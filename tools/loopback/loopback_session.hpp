// One host engine and one viewer engine in this process, on 127.0.0.1, streaming generated
// frames shaped like a screen stream (a large keyframe, then small delta frames at a steady rate),
// optionally through the seeded impairment forwarder. Used by the loopback tool and its benchmark.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orbenvaile/testing/impairment.hpp"

namespace orbenvaile::tools {

struct StreamShape {
    std::uint32_t frames_per_second = 60;
    // What the encoders make of a busy 1080p desktop at most: their rate buffer holds a picture to
    // 200 KB (175 shards, which carry parity); 30 KB deltas are a screen that keeps changing.
    std::size_t keyframe_bytes = 200'000;
    std::size_t delta_bytes = 30'000;
    std::uint32_t keyframe_every = 0;  // frames; 0: only the first and those the viewer asks for
    // As the encoders do at the rate each frame decision gives: the average held to the rate and
    // a picture to half a second of it, so frames shrink when the host lowers its estimate (and a
    // restarted encoder's keyframe is a small one). Off: the sizes above whatever the rate.
    bool follow_rate = true;
};

struct LoopbackSettings {
    StreamShape shape;
    double seconds = 10.0;
    // Both directions, of the datagrams and of the control connection (its delay and jitter).
    std::optional<testing::Impairment> impairment;
    std::uint64_t seed = 1;
};

// What arrived in one reporting period (or in the whole run).
struct Figures {
    double at_seconds = 0;
    std::uint64_t submitted = 0;
    std::uint64_t skipped = 0;  // frames the host's pacing said not to encode
    std::uint64_t held = 0;     // of those, held back for the viewer (queue too long or no acknowledgement)
    std::uint64_t delivered = 0;
    std::uint64_t corrupt = 0;
    std::uint64_t repaired_by_parity = 0;
    std::uint64_t retransmissions = 0;  // frames completed by retransmitted shards
    std::uint64_t keyframe_requests = 0;
    std::uint64_t lost = 0;
    std::uint64_t dropped = 0;  // whole frames the viewer dropped because its media queue was full
    std::optional<double> round_trip_ms;  // the viewer's estimate at the end of the period
    std::optional<double> latency_median_ms;  // submission to delivery
    std::optional<double> latency_p99_ms;
};

struct RunResult {
    std::vector<Figures> seconds;
    Figures total;
    double cpu_seconds = 0;     // this process (host, viewer and generator) while streaming
    double stream_seconds = 0;
    std::string failure;        // why the session did not run, if it did not
};

// The size an encoder at `bits_per_second` gives a frame of the shape (the shape's own size when
// it does not follow the rate).
std::size_t encoded_size(const StreamShape& shape, bool keyframe, std::uint64_t bits_per_second);

// Runs the session; `each_second` sees every period's figures as it ends.
RunResult run_loopback(const LoopbackSettings& settings, const std::function<void(const Figures&)>& each_second = {});

// Reads the tool's options ("--seconds 10", "--loss 5" and so on); fills `error` and gives
// nothing when one cannot be read. `help` is set for "--help".
std::optional<LoopbackSettings> parse_arguments(const std::vector<std::string>& args, std::string& error, bool& help);
extern const char* const kUsage;

std::string format(const Figures& f);
// The run's shares: frame slots shown, sent frames whole.
std::string format_shares(const Figures& total);

}  // namespace orbenvaile::tools
