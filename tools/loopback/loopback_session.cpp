#include "loopback_session.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "orbenvaile/client/engine/host_engine.hpp"
#include "orbenvaile/client/engine/memory_secret_store.hpp"
#include "orbenvaile/client/engine/viewer_engine.hpp"
#include "orbenvaile/crypto/crypto.hpp"

namespace orbenvaile::tools {

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kGuestCode = "loop-back";

class MemorySigner final : public client::engine::Signer {
public:
    Bytes public_key() override {
        const auto k = key_.public_key();
        return Bytes(k.begin(), k.end());
    }
    Result<Bytes, model::PlatformError> sign(ByteView message) override {
        const auto s = key_.sign(message);
        return Bytes(s.begin(), s.end());
    }

private:
    crypto::P256PrivateKey key_ = crypto::P256PrivateKey::generate();
};

// Lets the one guest in and remembers its session.
class Host final : public client::engine::HostListener {
public:
    void on_event(model::HostEvent event) override {
        if (const auto* asked = std::get_if<model::HostEvent::ApprovalRequested>(&event.value)) {
            if (auto h = engine.lock()) h->approve(asked->request.id, true);
        } else if (const auto* ready = std::get_if<model::HostEvent::ViewerReady>(&event.value)) {
            std::lock_guard lock(mutex);
            session = ready->viewer.session;
            changed.notify_all();
        }
    }
    std::weak_ptr<client::engine::HostEngine> engine;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::uint64_t> session;
};

class Viewer final : public client::engine::ViewerListener {
public:
    void on_event(model::ViewerEvent event) override {
        const auto* s = std::get_if<model::ViewerEvent::State>(&event.value);
        if (!s) return;
        std::lock_guard lock(mutex);
        if (std::holds_alternative<model::ViewerState::Streaming>(s->state.value)) streaming = true;
        if (const auto* closed = std::get_if<model::ViewerState::Closed>(&s->state.value)) closed_reason = closed->reason;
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

class Sink final : public client::engine::MediaSink {
public:
    explicit Sink(const Frames& frames) : frames_(frames) {}

    void on_video(model::VideoFrame frame) override {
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
    void on_audio(model::AudioPacket) override {}
    void on_camera(model::CameraFrame) override {}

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
    total.delivered += f.delivered;
    total.corrupt += f.corrupt;
    total.repaired_by_parity += f.repaired_by_parity;
    total.retransmissions += f.retransmissions;
    total.keyframe_requests += f.keyframe_requests;
    total.lost += f.lost;
}

}  // namespace

RunResult run_loopback(const LoopbackSettings& settings, const std::function<void(const Figures&)>& each_second) {
    RunResult result;
    const StreamShape& shape = settings.shape;
    const Frames frames(std::max(shape.keyframe_bytes, shape.delta_bytes), settings.seed);

    model::HostOptions host_options;
    host_options.control_address = "127.0.0.1:0";
    // Behind the forwarder the host's datagrams leave from 127.0.0.2 and the forwarder takes the
    // same port on 127.0.0.1, where the viewer sends.
    host_options.udp_address = settings.impairment ? "127.0.0.2:0" : "127.0.0.1:0";
    host_options.max_viewers = 1;
    host_options.can_prompt = true;
    auto host_signer = std::make_shared<MemorySigner>();
    auto host_events = std::make_shared<Host>();
    auto started = client::engine::HostEngine::start(host_options, host_signer,
                                                     std::make_shared<client::engine::MemorySecretStore>(), host_events);
    if (!started.ok()) {
        result.failure = "the host did not start";
        return result;
    }
    auto host = started.value();
    host_events->engine = host;
    host->set_guest_code(std::string(kGuestCode));

    std::unique_ptr<testing::ImpairmentForwarder> forwarder;
    if (settings.impairment) {
        forwarder = testing::ImpairmentForwarder::start("127.0.0.1", host->udp_port(), "127.0.0.2", host->udp_port(),
                                                        *settings.impairment, *settings.impairment, settings.seed,
                                                        &result.failure);
        if (!forwarder) {
            host->stop();
            return result;
        }
    }

    model::ViewerOptions o;
    o.protocol = model::ProtocolVersion::Ov1;
    o.host = "127.0.0.1";
    o.control_port = host->control_port();
    o.trusted_host_key = host_signer->public_key();
    o.credential = model::ViewerCredential{model::ViewerCredential::Guest{"Loopback", kGuestCode}};
    o.width = 1920;
    o.height = 1080;
    o.decoders = {"hevc", "h264"};
    auto viewer_events = std::make_shared<Viewer>();
    auto sink = std::make_shared<Sink>(frames);
    auto connected = client::engine::ViewerEngine::connect(o, nullptr, viewer_events, sink);
    if (!connected.ok()) {
        result.failure = "the viewer did not start";
        host->stop();
        return result;
    }
    auto viewer = connected.value();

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

    if (result.failure.empty()) {
        const auto start = Clock::now();
        const double cpu_at_start = cpu_seconds();
        const auto period = std::chrono::nanoseconds(1'000'000'000 / std::max<std::uint32_t>(shape.frames_per_second, 1));
        const auto frames_total = static_cast<std::uint64_t>(settings.seconds * shape.frames_per_second);
        model::ViewerStats last_stats = viewer->stats();
        Figures current;
        auto next_report = start + std::chrono::seconds(1);
        bool first = true;
        std::uint64_t since_keyframe = 0;
        std::uint32_t next_id = 0;  // the host numbers the frames it was given, from 0
        std::vector<double> all_latencies;
        auto report = [&](double at) {
            const model::ViewerStats stats = viewer->stats();
            auto [delivered, latencies] = sink->take();
            current.at_seconds = at;
            current.delivered = delivered.delivered;
            current.corrupt = delivered.corrupt;
            current.repaired_by_parity = stats.frames_recovered_by_fec - last_stats.frames_recovered_by_fec;
            current.retransmissions = stats.frames_recovered_by_retransmit - last_stats.frames_recovered_by_retransmit;
            current.keyframe_requests = stats.keyframe_requests - last_stats.keyframe_requests;
            current.lost = stats.frames_lost - last_stats.frames_lost;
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
            const model::FrameDecision decision = host->frame_decision(*session, false);
            if (!decision.encode) {
                ++current.skipped;
                continue;
            }
            const bool keyframe = first || decision.force_keyframe ||
                                  (shape.keyframe_every != 0 && since_keyframe + 1 >= shape.keyframe_every);
            const Bytes frame = frames.make(next_id, keyframe ? shape.keyframe_bytes : shape.delta_bytes);
            const auto submitted_at = Clock::now();
            sink->submitted(next_id, submitted_at);
            const auto given = host->submit_video(*session, frame, keyframe);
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
    }

    viewer->stop();
    (void)viewer->task_for_testing().join_blocking();
    host->stop();
    (void)host->task_for_testing().join_blocking();
    return result;
}

}  // namespace orbenvaile::tools
