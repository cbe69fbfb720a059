// A host engine and viewer engines on loopback in one process, with a recording listener and
// media sink on the viewer side.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host_engine_fixture.hpp"
#include "orbenvaile/client/engine/viewer_engine.hpp"
#include "test_support.hpp"

namespace orbenvaile::client::test {

inline const model::ViewerState* state_of(const model::ViewerEvent& e) {
    const auto* s = std::get_if<model::ViewerEvent::State>(&e.value);
    return s ? &s->state : nullptr;
}

// A short name for a state, with its reason and wait, for comparing whole sequences.
inline std::string describe(const model::ViewerState& s) {
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, model::ViewerState::Connecting>) return "connecting";
            if constexpr (std::is_same_v<V, model::ViewerState::WaitingForApproval>) return "waiting";
            if constexpr (std::is_same_v<V, model::ViewerState::Streaming>) return "streaming";
            if constexpr (std::is_same_v<V, model::ViewerState::Reconnecting>)
                return "reconnecting " + std::to_string(v.after_ms) + ": " + v.reason;
            if constexpr (std::is_same_v<V, model::ViewerState::Closed>) return "closed: " + v.reason;
        },
        s.value);
}

inline std::vector<std::string> states_of(const std::vector<model::ViewerEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events)
        if (const auto* s = state_of(e)) out.push_back(describe(*s));
    return out;
}

class ViewerEvents final : public engine::ViewerListener {
public:
    void on_event(model::ViewerEvent event) override {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
            changed_.notify_all();
        }
        std::lock_guard hooks(hook_mutex_);
        if (!on_each) return;
        if (auto engine = engine_.lock()) {
            on_each(*engine, event);
        } else if (!attached_) {
            early_.push_back(std::move(event));
        }
    }
    // The engine on_each acts on. Its first events can come before connect() has returned it: they
    // reach on_each here, in order, before any later one.
    void attach(const std::shared_ptr<engine::ViewerEngine>& engine) {
        std::lock_guard hooks(hook_mutex_);
        engine_ = engine;
        attached_ = true;
        if (on_each)
            for (const auto& e : std::exchange(early_, {})) on_each(*engine, e);
    }

    std::vector<model::ViewerEvent> all() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> states() { return states_of(all()); }
    template <class T>
    std::vector<T> of() {
        std::vector<T> out;
        for (const auto& e : all())
            if (const auto* t = std::get_if<T>(&e.value)) out.push_back(*t);
        return out;
    }
    // Waits up to `bound` for `done` over the events so far (called with the lock held).
    bool wait(const std::function<bool(const std::vector<model::ViewerEvent>&)>& done,
              std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return done(events_); });
    }
    // Waits for the n-th state whose description begins with `prefix`.
    bool wait_state(const std::string& prefix, std::size_t n = 1) {
        return wait([&](const auto& events) {
            std::size_t seen = 0;
            for (const auto& e : events)
                if (const auto* s = state_of(e); s && describe(*s).starts_with(prefix)) ++seen;
            return seen >= n;
        });
    }
    // Called with every event and the engine it came from; set before the engine starts.
    std::function<void(engine::ViewerEngine&, const model::ViewerEvent&)> on_each;

private:
    std::mutex hook_mutex_;  // held while on_each runs, so that it sees the events in order
    std::weak_ptr<engine::ViewerEngine> engine_;
    bool attached_ = false;
    std::vector<model::ViewerEvent> early_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<model::ViewerEvent> events_;
};

class MediaRecorder final : public engine::MediaSink {
public:
    void on_video(model::VideoFrame frame) override {
        if (gate) gate->wait();
        std::lock_guard lock(mutex_);
        frames_.push_back(std::move(frame));
        changed_.notify_all();
    }
    void on_audio(model::AudioPacket) override {}
    void on_camera(model::CameraFrame) override {}

    std::vector<model::VideoFrame> frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    bool wait_frames(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return frames_.size() >= n; });
    }
    std::shared_ptr<Gate> gate;  // when set, every video call waits there

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<model::VideoFrame> frames_;
};

// What a viewer saw of a stream, for a test whose frames did not all arrive.
inline std::string stream_seen(std::size_t arrived, const model::ViewerStats& s) {
    return std::to_string(arrived) + " frames arrived; the viewer delivered " + std::to_string(s.frames_delivered) +
           ", lost " + std::to_string(s.frames_lost) + ", asked for " + std::to_string(s.keyframe_requests) +
           " keyframes, dropped " + std::to_string(s.frames_dropped_for_platform) + " for the sink, rebuilt " +
           std::to_string(s.frames_recovered_by_fec) + " by parity and " +
           std::to_string(s.frames_recovered_by_retransmit) + " by resends (round trip " +
           std::to_string(s.round_trip_ms) + " ms)";
}

struct ViewerEngineFixture : HostEngineFixture {
    std::shared_ptr<ViewerEvents> viewer_events = std::make_shared<ViewerEvents>();
    std::shared_ptr<MediaRecorder> media = std::make_shared<MediaRecorder>();
    std::shared_ptr<KeySigner> device = std::make_shared<KeySigner>();
    std::shared_ptr<engine::ViewerEngine> viewer;
    bool accounts_are_owners = false;

    void start_host(model::HostOptions options = loopback_options()) {
        HostEngineFixture::start_host(std::move(options));
        std::weak_ptr<engine::HostEngine> weak = host;
        events->on_account = [weak, this](const model::AccountCheck& c) {
            model::AccountVerdict verdict;
            verdict.device = model::DeviceRecord{c.uid, std::nullopt, c.public_key};
            verdict.known = true;
            verdict.is_owner = accounts_are_owners;
            if (auto h = weak.lock()) h->account_verified(c.conn, verdict);
        };
    }

    model::ViewerOptions guest_options(std::uint16_t port = 0) {
        model::ViewerOptions o;
        o.protocol = model::ProtocolVersion::V3;
        o.host = "127.0.0.1";
        o.control_port = port != 0 ? port : host->control_port();
        o.trusted_host_key = signer->public_key();
        o.credential = model::ViewerCredential{model::ViewerCredential::Guest{"Ann", "abcd-efgh"}};
        o.width = 1920;
        o.height = 1080;
        o.audio = true;
        o.decoders = {"hevc", "h264"};
        return o;
    }
    model::ViewerOptions account_options(model::ProtocolVersion protocol = model::ProtocolVersion::V3,
                                         std::uint16_t port = 0) {
        model::ViewerOptions o = guest_options(port);
        o.protocol = protocol;
        o.credential = model::ViewerCredential{model::ViewerCredential::Account{"uid-1", std::nullopt}};
        return o;
    }

    void connect(model::ViewerOptions options) {
        auto made = engine::ViewerEngine::connect(std::move(options), device, viewer_events, media);
        ASSERT_TRUE(made.ok());
        viewer = std::move(made.value());
        viewer_events->attach(viewer);
    }

    // The session the host made for the viewer that came in last.
    std::optional<std::uint64_t> host_session(std::size_t n = 1) {
        if (!events->wait_for<model::HostEvent::ViewerReady>(n)) return std::nullopt;
        return events->of<model::HostEvent::ViewerReady>()[n - 1].viewer.session;
    }

    // Starts the host and a guest viewer and waits until it streams: the host's session for it.
    std::optional<std::uint64_t> guest_streaming() {
        start_host();
        connect(guest_options());
        if (!viewer_events->wait_state("streaming")) return std::nullopt;
        return host_session();
    }

    // Stops the viewer first and waits until its task and both delivery threads are gone.
    void TearDown() override {
        if (viewer) {
            viewer->stop();
            (void)viewer->task_for_testing().join_blocking();
            std::weak_ptr<ViewerEvents> listener = viewer_events;
            std::weak_ptr<MediaRecorder> sink = media;
            viewer_events.reset();
            if (media->gate) media->gate->open();
            media.reset();
            viewer.reset();
            EXPECT_TRUE(test::eventually([&] { return listener.expired() && sink.expired(); }));
        }
        HostEngineFixture::TearDown();
    }
};

}  // namespace orbenvaile::client::test
