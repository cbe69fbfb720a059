// orbenvaile-loopback: a host engine and a viewer engine on 127.0.0.1 in this process, a
// generated 1080p-shaped screen stream between them, and once a second what arrived.
#include <cstdio>
#include <string>
#include <vector>

#include "loopback_session.hpp"

int main(int argc, char** argv) {
    using namespace orbenvaile::tools;
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    bool help = false;
    const auto settings = parse_arguments(args, error, help);
    if (!settings) {
        std::fputs(help ? kUsage : (error + "\n" + kUsage).c_str(), help ? stdout : stderr);
        return help ? 0 : 2;
    }
    std::printf("streaming %.0f s at %u frames a second: keyframe %zu KB, deltas %zu KB%s%s\n", settings->seconds,
                settings->shape.frames_per_second, settings->shape.keyframe_bytes / 1000,
                settings->shape.delta_bytes / 1000, settings->shape.follow_rate ? " (less at lower rates)" : "",
                settings->impairment ? ", through the impairment forwarder" : "");
    const RunResult result = run_loopback(*settings, [](const Figures& f) {
        std::printf("%s\n", format(f).c_str());
        std::fflush(stdout);
    });
    if (!result.failure.empty()) {
        std::fprintf(stderr, "the session did not run: %s\n", result.failure.c_str());
        return 1;
    }
    std::printf("total  %s\n", format(result.total).c_str());
    std::printf("shares %s\n", format_shares(result.total).c_str());
    std::printf("cpu    %.1f ms of host and viewer CPU time per second of stream (%.2f s over %.2f s)\n",
                result.stream_seconds > 0 ? 1000.0 * result.cpu_seconds / result.stream_seconds : 0.0,
                result.cpu_seconds, result.stream_seconds);
    return result.total.corrupt == 0 ? 0 : 1;
}
