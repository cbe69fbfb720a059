// The loopback tool's command line and its lines of figures.
#include <algorithm>
#include <charconv>
#include <cstdio>

#include "loopback_session.hpp"

namespace orbenvaile::tools {

const char* const kUsage =
    "usage: orbenvaile-loopback [options]\n"
    "  --seconds S         how long to stream (10)\n"
    "  --fps N             frames a second (60)\n"
    "  --keyframe-kb K     keyframe size in KB (200)\n"
    "  --delta-kb K        delta frame size in KB (30)\n"
    "  --keyframe-every N  a keyframe every N frames (0: only the first and those asked for)\n"
    "  --follow-rate 0|1   frames shrink with the rate the host gives, as the encoders' do (1)\n"
    "impairment both ways, through a forwarder on 127.0.0.1 that carries the datagrams and the\n"
    "control connection (which takes the same delay and jitter, and no loss):\n"
    "  --loss P            independent loss, percent\n"
    "  --burst-loss P      loss in bursts (Gilbert-Elliott), percent overall\n"
    "  --burst-length N    mean burst length in datagrams (3)\n"
    "  --delay-ms D        delay\n"
    "  --jitter-ms J       delay varies by up to this either way\n"
    "  --reorder P         datagrams held back behind the next one, percent\n"
    "  --duplicate P       datagrams sent twice, percent\n"
    "  --seed N            fixes the impairment's choices (1)\n";

namespace {

bool read_number(const std::string& text, double& out) {
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && p == end;
}

}  // namespace

std::optional<LoopbackSettings> parse_arguments(const std::vector<std::string>& args, std::string& error, bool& help) {
    LoopbackSettings s;
    testing::Impairment imp;
    bool impaired = false;
    double burst_loss = 0;
    double burst_length = 3;
    help = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        if (name == "--help" || name == "-h") {
            help = true;
            return std::nullopt;
        }
        if (i + 1 >= args.size()) {
            error = name.starts_with("--") ? name + " needs a value" : "unknown argument: " + name;
            return std::nullopt;
        }
        double v = 0;
        if (!read_number(args[i + 1], v) || v < 0) {
            error = name + " takes a number of at least 0, not \"" + args[i + 1] + "\"";
            return std::nullopt;
        }
        ++i;
        auto percent = [&](double& field) {
            if (v > 100) return false;
            field = v / 100.0;
            impaired = true;
            return true;
        };
        bool ok = true;
        if (name == "--seconds") s.seconds = v;
        else if (name == "--fps") ok = v >= 1 && v <= 1000, s.shape.frames_per_second = static_cast<std::uint32_t>(v);
        else if (name == "--keyframe-kb") s.shape.keyframe_bytes = static_cast<std::size_t>(v * 1000);
        else if (name == "--delta-kb") s.shape.delta_bytes = static_cast<std::size_t>(v * 1000);
        else if (name == "--keyframe-every") s.shape.keyframe_every = static_cast<std::uint32_t>(v);
        else if (name == "--follow-rate") ok = v <= 1, s.shape.follow_rate = v != 0;
        else if (name == "--loss") ok = percent(imp.loss);
        else if (name == "--burst-loss") ok = v <= 99, burst_loss = v / 100.0, impaired = true;
        else if (name == "--burst-length") burst_length = v;
        else if (name == "--delay-ms") imp.delay_us = static_cast<std::uint32_t>(v * 1000), impaired = true;
        else if (name == "--jitter-ms") imp.jitter_us = static_cast<std::uint32_t>(v * 1000), impaired = true;
        else if (name == "--reorder") ok = percent(imp.reorder);
        else if (name == "--duplicate") ok = percent(imp.duplicate);
        else if (name == "--seed") s.seed = static_cast<std::uint64_t>(v);
        else {
            error = "unknown option: " + name;
            return std::nullopt;
        }
        if (!ok) {
            error = name + ": out of range";
            return std::nullopt;
        }
    }
    if (s.shape.keyframe_bytes > 16'000'000 || s.shape.delta_bytes > 16'000'000) {
        error = "frames are at most 16,000 KB";
        return std::nullopt;
    }
    if (burst_loss > 0) imp.bursts = testing::GilbertElliott::with_mean(burst_loss, burst_length);
    if (impaired) s.impairment = imp;
    return s;
}

std::string format(const Figures& f) {
    char line[512];
    auto ms = [](const std::optional<double>& v) { return v ? *v : -1.0; };
    std::snprintf(line, sizeof line,
                  "%6.1f s  delivered %4llu/%4llu  parity-repaired %3llu  retransmitted %3llu  keyframe requests %2llu"
                  "  lost %2llu  dropped %2llu  corrupt %llu  skipped %llu (held %llu)  rtt %.1f ms  latency median %.2f ms  p99 %.2f ms",
                  f.at_seconds, static_cast<unsigned long long>(f.delivered),
                  static_cast<unsigned long long>(f.submitted), static_cast<unsigned long long>(f.repaired_by_parity),
                  static_cast<unsigned long long>(f.retransmissions),
                  static_cast<unsigned long long>(f.keyframe_requests), static_cast<unsigned long long>(f.lost),
                  static_cast<unsigned long long>(f.dropped),
                  static_cast<unsigned long long>(f.corrupt), static_cast<unsigned long long>(f.skipped),
                  static_cast<unsigned long long>(f.held), ms(f.round_trip_ms), ms(f.latency_median_ms), ms(f.latency_p99_ms));
    return line;
}

std::string format_shares(const Figures& t) {
    const auto slots = static_cast<double>(t.submitted + t.skipped);
    const auto whole = static_cast<double>(t.delivered - std::min(t.delivered, t.corrupt));
    char line[256];
    std::snprintf(line, sizeof line, "frame slots shown %.2f %%  sent frames whole %.2f %%  corrupt %llu",
                  slots > 0 ? 100.0 * whole / slots : 0.0, t.submitted > 0 ? 100.0 * whole / static_cast<double>(t.submitted) : 0.0,
                  static_cast<unsigned long long>(t.corrupt));
    return line;
}

}  // namespace orbenvaile::tools
