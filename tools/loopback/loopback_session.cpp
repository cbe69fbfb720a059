#include "loopback_session.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "OrbenvaileEngine/CoreObjects.hpp"

namespace orbenvaile::tools {

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kGuestCode = "loop-back";

namespace oe = OrbenvaileEngine;
using Bytes = oe::Data;

// Lets the one guest in and remembers its session.
class Host final : public oe::HostListener {
public:
    void onEvent(const oe::HostEvent& event) override {
        if (const auto* asked = std::get_if<oe::HostEvent::approvalRequested>(&event.value)) {
            if (auto h = engine.lock()) h->approve(asked->request.id, true);
        } else if (const auto* ready = std::get_if<oe::HostEvent::viewerReady>(&event.value)) {
            std::lock_guard lock(mutex);
            session = ready->viewer.session;
            changed.notify_all();
        }
    }
    std::weak_ptr<oe::HostEngine> engine;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::uint64_t> session;
};

class Viewer final : public oe::ViewerListener {
public:
    void onEvent(const oe::ViewerEvent& event) override {
        const auto* s = std::get_if<oe::ViewerEvent::state>(&event.value);
        if (!s) return;
        std::lock_guard lock(mutex);
        if (std::holds_alternative<oe::ViewerState::streaming>(s->state.value)) streaming = true;
        if (const auto* closed = std::get_if<oe::ViewerState::closed>(&s->state.value)) closed_reason = closed->reason;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool streaming = false;
    std::optional<std::string> closed_reason;
};

// Generated frames: the frame number, then bytes from one random pool at an offset of their own,
// so that every delivered frame can be checked whole without keeping it.
class Frames {
public:
    explicit Frames(std::size_t largest, std::uint64_t seed) : pool_(largest * 2 + 64) {
        std::mt19937_64 random(seed);
        for (auto& b : pool_) b = static_cast<std::uint8_t>(random());
    }
    Bytes make(std::uint32_t id, std::size_t size) const {
        Bytes b(std::max<std::size_t>(size, 8));
        std::memcpy(b.data() + 4, pool_.data() + offset(id, b.size()), b.size() - 4);
        b[0] = static_cast<std::uint8_t>(id >> 24);
        b[1] = static_cast<std::uint8_t>(id >> 16);
        b[2] = static_cast<std::uint8_t>(id >> 8);
        b[3] = static_cast<std::uint8_t>(id);
        return b;
    }
    bool whole(std::uint32_t id, const Bytes& b) const {
        if (b.size() < 8) return false;
        const std::uint32_t stamped = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) |
                                      (std::uint32_t(b[2]) << 8) | b[3];
        return stamped == id && std::memcmp(b.data() + 4, pool_.data() + offset(id, b.size()), b.size() - 4) == 0;
    }

private:
    std::size_t offset(std::uint32_t id, std::size_t size) const {
        return (static_cast<std::size_t>(id) * 7919) % (pool_.size() - size);
    }
    Bytes pool_;
};

class Sink final : public oe::MediaSink {
public:
    explicit Sink(const Frames& frames) : frames_(frames) {}

    void onVideo(const oe::VideoFrame& frame) override {
        const auto now = Clock::now();
        const bool whole = frames_.whole(frame.id, frame.data);
        std::lock_guard lock(mutex_);
        ++period_.delivered;
        if (!whole) ++period_.corrupt;
        if (auto at = submitted_.find(frame.id); at != submitted_.end()) {
            latencies_.push_back(std::chrono::duration<double, std::milli>(now - at->second).count());
            submitted_.erase(submitted_.begin(), std::next(at));
        }
    }
    void onAudio(const oe::AudioPacket&) override {}
    void onCamera(const oe::CameraFrame&) override {}

    void submitted(std::uint32_t id, Clock::time_point at) {
        std::lock_guard lock(mutex_);
        submitted_[id] = at;
    }
    // The period's delivery counts and latencies, which start again.
    std::pair<Figures, std::vector<double>> take() {
        std::lock_guard lock(mutex_);
        return {std::exchange(period_, {}), std::exchange(latencies_, {})};
    }

private:
    const Frames& frames_;
    std::mutex mutex_;
    Figures period_;
    std::vector<double> latencies_;
    std::map<std::uint32_t, Clock::time_point> submitted_;
};

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void fill_latency(Figures& f, std::vector<double> latencies) {
    if (latencies.empty()) return;
    std::sort(latencies.begin(), latencies.end());
    f.latency_median_ms = latencies[latencies.size() / 2];
    f.latency_p99_ms = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
}

void add(Figures& total, const Figures& f) {
    total.submitted += f.submitted;
    total.skipped += f.skipped;
    total.held += f.held;
    total.delivered += f.delivered;
    total.corrupt += f.corrupt;
    total.repaired_by_parity += f.repaired_by_parity;
    total.retransmissions += f.retransmissions;
    total.keyframe_requests += f.keyframe_requests;
    total.lost += f.lost;
    total.dropped += f.dropped;
}

}  // namespace

// The size an encoder at `bits_per_second` gives a frame of the shape: its rate buffer holds a
// picture to half a second of the rate (and 200 KB), and the deltas' average to the rate.
std::size_t encoded_size(const StreamShape& shape, bool keyframe, std::uint64_t bits_per_second) {
    const std::size_t shaped = keyframe ? shape.keyframe_bytes : shape.delta_bytes;
    if (!shape.follow_rate || bits_per_second == 0) return shaped;
    const std::uint64_t limit = keyframe ? bits_per_second / 16
                                         : bits_per_second / 8 / std::max<std::uint32_t>(shape.frames_per_second, 1);
    return static_cast<std::size_t>(std::min<std::uint64_t>(shaped, std::max<std::uint64_t>(limit, 1'000)));
}

RunResult run_loopback(const LoopbackSettings& settings, const std::function<void(const Figures&)>& each_second) {
    RunResult result;
    const StreamShape& shape = settings.shape;
    const Frames frames(std::max(shape.keyframe_bytes, shape.delta_bytes), settings.seed);

    oe::HostOptions host_options;
    host_options.controlAddress = "127.0.0.1:0";
    // Behind the forwarder the host's datagrams leave from 127.0.0.2 and the forwarder takes the
    // same port on 127.0.0.1, where the viewer sends.
    host_options.udpAddress = settings.impairment ? "127.0.0.2:0" : "127.0.0.1:0";
    host_options.maxViewers = 1;
    host_options.canPrompt = true;
    // Every call below crosses the core's C interface, as the application's do.
    const auto host_signer = oe::softwareSigner();
    auto host_events = std::make_shared<Host>();
    std::shared_ptr<oe::HostEngine> host;
    try {
        host = oe::HostEngine::start(host_options, host_signer, oe::memorySecretStore(), host_events);
    } catch (const oe::EngineError& e) {
        result.failure = "the host did not start: " + e.description();
        return result;
    }
    host_events->engine = host;
    host->setGuestCode(std::string(kGuestCode));

    std::unique_ptr<testing::ImpairmentForwarder> forwarder;
    if (settings.impairment) {
        forwarder = testing::ImpairmentForwarder::start("127.0.0.1", host->udpPort(), "127.0.0.2", host->udpPort(),
                                                        *settings.impairment, *settings.impairment, settings.seed,
                                                        &result.failure);
        if (!forwarder) {
            host->stop();
            return result;
        }
    }
    // The control connection takes the long path too: the viewer measures the round trip by it.
    std::uint16_t control_port = host->controlPort();
    if (forwarder) {
        control_port = forwarder->carry_stream("127.0.0.1", "127.0.0.1", host->controlPort(), &result.failure);
        if (control_port == 0) {
            host->stop();
            return result;
        }
    }

    oe::ViewerOptions o;
    o.protocol = oe::ProtocolVersion::ov1;
    o.host = "127.0.0.1";
    o.controlPort = control_port;
    o.trustedHostKey = host_signer->publicKey();
    o.credential = oe::ViewerCredential{oe::ViewerCredential::guest{"Loopback", kGuestCode}};
    o.width = 1920;
    o.height = 1080;
    o.decoders = {"hevc", "h264"};
    auto viewer_events = std::make_shared<Viewer>();
    auto sink = std::make_shared<Sink>(frames);
    std::shared_ptr<oe::ViewerEngine> viewer;
    try {
        viewer = oe::ViewerEngine::connect(o, nullptr, viewer_events, sink);
    } catch (const oe::EngineError& e) {
        result.failure = "the viewer did not start: " + e.description();
        host->stop();
        return result;
    }

    std::optional<std::uint64_t> session;
    {
        std::unique_lock lock(host_events->mutex);
        host_events->changed.wait_for(lock, std::chrono::seconds(10), [&] { return host_events->session.has_value(); });
        session = host_events->session;
    }
    {
        std::unique_lock lock(viewer_events->mutex);
        viewer_events->changed.wait_for(lock, std::chrono::seconds(10),
                                        [&] { return viewer_events->streaming || viewer_events->closed_reason; });
        if (!viewer_events->streaming) result.failure = viewer_events->closed_reason.value_or("no stream within 10 s");
    }
    if (!session && result.failure.empty()) result.failure = "the host never admitted the viewer";
    // As the host's media pipeline does once its encoder runs: the host's bitrate floor then
    // follows the picture's size.
    if (result.failure.empty()) host->sendStream(*session, oe::StreamInfo{0, 1920, 1080, 1920, 1080, std::string("hevc")});

    if (result.failure.empty()) {
        const auto start = Clock::now();
        const double cpu_at_start = cpu_seconds();
        const auto period = std::chrono::nanoseconds(1'000'000'000 / std::max<std::uint32_t>(shape.frames_per_second, 1));
        const auto frames_total = static_cast<std::uint64_t>(settings.seconds * shape.frames_per_second);
        oe::ViewerStats last_stats = viewer->stats();
        Figures current;
        auto next_report = start + std::chrono::seconds(1);
        bool first = true;
        std::uint64_t since_keyframe = 0;
        std::uint32_t next_id = 0;  // the host numbers the frames it was given, from 0
        std::vector<double> all_latencies;
        auto report = [&](double at) {
            const oe::ViewerStats stats = viewer->stats();
            auto [delivered, latencies] = sink->take();
            current.at_seconds = at;
            current.delivered = delivered.delivered;
            current.corrupt = delivered.corrupt;
            current.repaired_by_parity = stats.framesRecoveredByFec - last_stats.framesRecoveredByFec;
            current.retransmissions = stats.framesRecoveredByRetransmit - last_stats.framesRecoveredByRetransmit;
            current.keyframe_requests = stats.keyframeRequests - last_stats.keyframeRequests;
            current.lost = stats.framesLost - last_stats.framesLost;
            current.dropped = stats.framesDroppedForPlatform - last_stats.framesDroppedForPlatform;
            current.round_trip_ms = stats.roundTripMs;
            last_stats = stats;
            all_latencies.insert(all_latencies.end(), latencies.begin(), latencies.end());
            fill_latency(current, std::move(latencies));
            result.seconds.push_back(current);
            add(result.total, current);
            if (each_second) each_second(current);
            current = {};
        };
        for (std::uint64_t n = 0; n < frames_total; ++n) {
            std::this_thread::sleep_until(start + period * n);
            if (Clock::now() >= next_report) {
                report(std::chrono::duration<double>(Clock::now() - start).count());
                next_report += std::chrono::seconds(1);
            }
            const oe::FrameDecision decision = host->frameDecision(*session, false);
            if (!decision.encode) {
                ++current.skipped;
                // The other skips are spacing: this loop came round late and caught up.
                if (decision.retryAfterMs == std::optional<std::uint32_t>(21)) ++current.held;
                continue;
            }
            const bool keyframe = first || decision.forceKeyframe ||
                                  (shape.keyframe_every != 0 && since_keyframe + 1 >= shape.keyframe_every);
            const Bytes frame = frames.make(next_id, encoded_size(shape, keyframe, decision.bitsPerSecond));
            const auto submitted_at = Clock::now();
            sink->submitted(next_id, submitted_at);
            const auto given = host->submitVideo(*session, frame, keyframe);
            if (!given) break;  // the session is gone
            ++next_id;
            ++current.submitted;
            first = false;
            since_keyframe = keyframe ? 0 : since_keyframe + 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // what is on its way arrives
        report(std::chrono::duration<double>(Clock::now() - start).count());
        result.stream_seconds = std::chrono::duration<double>(Clock::now() - start).count();
        result.cpu_seconds = cpu_seconds() - cpu_at_start;
        result.total.at_seconds = result.stream_seconds;
        fill_latency(result.total, std::move(all_latencies));
        result.total.round_trip_ms = viewer->stats().roundTripMs;
    }

    viewer->stop();
    host->stop();
    // The core lets the listeners and the sink go once the engines' threads have ended; the sink
    // reads `frames`, so the run waits for that.
    viewer.reset();
    host.reset();
    const auto until = Clock::now() + std::chrono::seconds(10);
    while ((host_events.use_count() > 1 || viewer_events.use_count() > 1 || sink.use_count() > 1) && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return result;
}

}  // namespace orbenvaile::tools
