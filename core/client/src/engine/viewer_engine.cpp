// The viewer engine's start and the person's requests.
#include "orbenvaile/client/engine/viewer_engine.hpp"

#include <chrono>
#include <stdexcept>

#include "orbenvaile/client/io/delivery.hpp"
#include "orbenvaile/client/io/runtime.hpp"
#include "orbenvaile/wire/camera.hpp"
#include "orbenvaile/wire/model_conversions.hpp"
#include "signer_adapter.hpp"
#include "viewer_shared.hpp"
#include "viewer_task.hpp"
#include "wipe_text.hpp"

namespace orbenvaile::client::engine {

namespace {

constexpr std::size_t kClipboardLimit = 262'144;
constexpr std::uint8_t kOwnCamera = 1;
constexpr std::uint8_t kMicrophoneStream = 1;

model::EngineError invalid(std::string reason) { return {model::EngineError::InvalidArgument{std::move(reason)}}; }

std::int64_t wall_clock_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : ms;
}

// What the host's welcome settled for this attempt.
struct Gates {
    const session::ViewerMachine& m;
    const ViewerShared& s;

    const wire::Welcome* welcome() const { return m.welcome() ? &*m.welcome() : nullptr; }
    bool welcomed() const { return m.welcomed() && welcome() != nullptr; }
    bool flag(std::optional<bool> wire::Welcome::*field) const { return welcomed() && (welcome()->*field).value_or(false); }
    bool audio() const { return welcomed() && welcome()->audio.has_value(); }
    bool clipboard() const {
        const auto& o = s.config.options;
        return flag(&wire::Welcome::clipboard) && o.clipboard && s.is_account() && !o.call;
    }
    bool cameras() const {
        const auto& o = s.config.options;
        return s.is_ov1() && o.call && o.camera && flag(&wire::Welcome::call) && flag(&wire::Welcome::camera) && audio();
    }
};

}  // namespace

Result<std::shared_ptr<ViewerEngine>, model::EngineError> ViewerEngine::connect(model::ViewerOptions options,
                                                                               std::shared_ptr<Signer> identity,
                                                                               std::shared_ptr<ViewerListener> listener,
                                                                               std::shared_ptr<MediaSink> media) {
    if (options.trusted_host_key.empty()) return Err(invalid("the host's key is required (D9)"));
    const bool account = std::holds_alternative<model::ViewerCredential::Account>(options.credential.value);
    if (account && !identity) return Err(invalid("an account needs its key"));

    session::ViewerSettings settings;
    settings.options = std::move(options);
    if (account) {
        auto signer = machine_signer<session::DeviceSigner>(std::move(identity));
        if (!signer.ok()) return Err(std::move(signer.error()));
        settings.signer = std::move(signer.value());
    }
    auto shared = std::make_shared<ViewerShared>(std::move(settings));
    // Engine time 0 is `base`; the machine reads wall-clock times from it.
    shared->config.unix_offset_ms = wall_clock_ms();
    shared->machine = std::make_unique<session::ViewerMachine>(shared->config);

    auto events = io::spawn_viewer_event_thread(std::move(listener));
    if (!events.ok()) throw std::runtime_error(events.error());
    auto sink = io::spawn_media_thread(std::move(media));
    if (!sink.ok()) throw std::runtime_error(sink.error());

    {
        std::lock_guard lock(shared->mutex);
        const std::uint64_t now = shared->now_us();
        shared->attempt_started = now;
        shared->machine->start(now);
    }
    shared->signal();

    auto runtime = io::engine_runtime();
    if (!runtime.ok()) throw std::runtime_error(runtime.error());
    std::shared_ptr<ViewerEngine> engine(new ViewerEngine());
    engine->shared_ = shared;
    engine->events_thread_ = std::move(events.value().thread);
    engine->media_thread_ = std::move(sink.value().thread);
    auto task = std::make_shared<ViewerTask>(shared, *runtime.value(), std::move(events.value().sender),
                                             std::move(sink.value().sender));
    auto body = [](std::shared_ptr<ViewerTask> t) -> asio::awaitable<void> { co_await t->run(); };
    engine->task_ = runtime.value()->spawn(body(std::move(task)));
    return engine;
}

ViewerEngine::~ViewerEngine() {
    stop();
    events_thread_.join();
    media_thread_.join();
}

template <class Step>
void ViewerEngine::step(Step&& step) {
    {
        std::lock_guard lock(shared_->mutex);
        const std::uint64_t now = shared_->now_us();
        shared_->machine->set_time(now);
        step(*shared_, *shared_->machine, now);
    }
    shared_->signal();
}

void ViewerEngine::fail_task_for_testing(std::string reason) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->failure_for_testing = std::move(reason);
    }
    shared_->signal();
}

void ViewerEngine::skip_clock_for_testing(std::uint64_t us) {
    shared_->skipped_us += us;
    shared_->signal();
}

// ---- Sent to the host ----

void ViewerEngine::resize(std::int64_t width, std::int64_t height) {
    step([&](ViewerShared& s, session::ViewerMachine& m, std::uint64_t) {
        s.config.options.width = width;
        s.config.options.height = height;
        // Before the welcome the machine keeps the size and sends it right after.
        m.send_message(wire::ControlMessage(wire::ViewSize{width, height}));
    });
}

void ViewerEngine::send_input(model::InputEvent event) {
    step([&](ViewerShared& s, session::ViewerMachine& m, std::uint64_t) {
        if (Gates{m, s}.welcomed()) m.send_message(wire::ControlMessage(wire::from_model(event)));
    });
}

void ViewerEngine::send_clipboard(std::string text) {
    step([&](ViewerShared& s, session::ViewerMachine& m, std::uint64_t) {
        if (text.size() <= kClipboardLimit && Gates{m, s}.clipboard())
            m.send_message(wire::ControlMessage(wire::Clipboard{std::move(text)}));
    });
}

void ViewerEngine::send_draw(model::DrawPiece piece) {
    step([&](ViewerShared& s, session::ViewerMachine& m, std::uint64_t) {
        if (Gates{m, s}.flag(&wire::Welcome::draw)) m.send_message(wire::ControlMessage(wire::from_model(piece)));
    });
}

void ViewerEngine::set_audio_state(model::AudioState state) {
    step([&](ViewerShared& s, session::ViewerMachine& m, std::uint64_t) {
        if (Gates{m, s}.audio()) m.send_message(wire::ControlMessage(wire::from_model(state)));
    });
}

void ViewerEngine::send_audio(ByteView payload) {
    step([&](ViewerShared& s, session::ViewerMachine& m, std::uint64_t now) {
        const auto time_ms = static_cast<std::uint32_t>(now / 1000);
        if (!Gates{m, s}.audio()) return;
        if (m.send_stream_payload(kMicrophoneStream, s.per_attempt.audio_sequence, time_ms, payload))
            ++s.per_attempt.audio_sequence;
    });
}

void ViewerEngine::set_video_paused(bool paused) {
    step([&](ViewerShared& s, session::ViewerMachine& m, std::uint64_t) {
        if (!Gates{m, s}.flag(&wire::Welcome::pauses_video) || paused == s.per_attempt.video_paused ||
            m.channel_closed())
            return;
        s.per_attempt.video_paused = paused;
        m.send_message(wire::ControlMessage(wire::ViewState{paused}));
    });
}

void ViewerEngine::set_watches_load(bool on) {
    step([&](ViewerShared& s, session::ViewerMachine& m, std::uint64_t) {
        if (on == s.per_attempt.load_watched) return;
        s.per_attempt.load_watched = on;
        m.set_watches_load(on);
        if (Gates{m, s}.flag(&wire::Welcome::system_load)) m.send_message(wire::ControlMessage(wire::WatchLoad{on}));
    });
}

void ViewerEngine::share(model::ShareInfo share) {
    step([&](ViewerShared& s, session::ViewerMachine& m, std::uint64_t) {
        if (Gates{m, s}.flag(&wire::Welcome::call)) m.send_message(wire::ControlMessage(wire::from_model(share)));
    });
}

void ViewerEngine::call_add(std::string uid, std::string name) {
    step([&](ViewerShared& s, session::ViewerMachine& m, std::uint64_t) {
        if (s.is_ov1() && Gates{m, s}.flag(&wire::Welcome::call))
            m.send_message(wire::ControlMessage(wire::CallAdd{std::move(uid), std::move(name)}));
    });
}

void ViewerEngine::set_curtain(bool up) {
    step([&](ViewerShared& s, session::ViewerMachine& m, std::uint64_t) {
        if (Gates{m, s}.welcomed() && s.is_ov1() && s.is_account())
            m.send_message(wire::ControlMessage(wire::CurtainRequest{up}));
    });
}

void ViewerEngine::set_camera(bool on) {
    step([&](ViewerShared& s, session::ViewerMachine& m, std::uint64_t) {
        s.camera_on = on;
        if (Gates{m, s}.cameras()) m.send_message(wire::ControlMessage(wire::CameraState{kOwnCamera, on, std::nullopt}));
    });
}

void ViewerEngine::submit_camera(ByteView frame, bool is_keyframe) {
    step([&](ViewerShared& s, session::ViewerMachine& m, std::uint64_t now) {
        const auto time_ms = static_cast<std::uint32_t>(now / 1000);
        if (!Gates{m, s}.cameras()) return;
        const std::uint16_t id = s.per_attempt.camera_frame_id++;
        const std::size_t piece = wire::camera::chunk_size_for(m.datagram_payload_size());
        for (const Bytes& chunk :
             wire::camera::split_frame(frame, kOwnCamera, id, is_keyframe ? 1 : 0, piece))
            if (m.send_stream_payload(wire::Datagram::stream_camera, s.per_attempt.camera_sequence, time_ms, chunk))
                ++s.per_attempt.camera_sequence;
    });
}

bool ViewerEngine::sends_camera() {
    std::lock_guard lock(shared_->mutex);
    return Gates{*shared_->machine, *shared_}.cameras();
}

void ViewerEngine::request_keyframe() {
    step([&](ViewerShared&, session::ViewerMachine& m, std::uint64_t now) { m.request_keyframe(now); });
}

void ViewerEngine::frame_undecodable() {
    step([&](ViewerShared& s, session::ViewerMachine& m, std::uint64_t now) {
        auto& last = s.per_attempt.last_keyframe_request_us;
        if (last && (now > *last ? now - *last : 0) < kUndecodableWindowUs) return;
        last = now;
        m.request_keyframe(now);
    });
}

// ---- Reading ----

model::ViewerStats ViewerEngine::stats() {
    std::lock_guard lock(shared_->mutex);
    const session::ViewerMachine& m = *shared_->machine;
    const auto& c = m.receiver().counters();
    model::ViewerStats stats;
    stats.frames_delivered = c.frames_delivered;
    stats.frames_recovered_by_fec = c.frames_rebuilt_by_parity;
    stats.frames_recovered_by_retransmit = c.frames_completed_by_retransmit;
    stats.frames_lost = c.frames_lost;
    stats.keyframe_requests = c.keyframe_requests_sent;
    stats.frames_dropped_for_platform = shared_->frames_dropped_for_platform;
    stats.bytes_received = m.bytes_received();
    stats.round_trip_ms = static_cast<double>(m.round_trip_us()) / 1000.0;
    stats.path = m.path_kind() < session::kPathKinds.size() ? session::kPathKinds[m.path_kind()] : "direct";
    stats.clock_offset_ms = m.clock_offset_ms();
    stats.control_through_relay = m.on_fallback();
    if (m.welcomed() && m.welcome()) {
        stats.host_build = m.welcome()->build;
        stats.host_can_control = m.welcome()->control;
    }
    return stats;
}

// ---- The own-devices password ----

void ViewerEngine::provide_password(std::string password) {
    step([&](ViewerShared& s, session::ViewerMachine&, std::uint64_t now) {
        s.password.emplace(as_bytes(password));  // the old one is wiped as it goes
        wipe_text(password);
        s.password_cancelled = false;
        const PasswordPrompt prompt = std::exchange(s.prompt, {});
        if (prompt.kind == PasswordPrompt::Kind::Live) {
            s.derive_jobs.push_back(prompt.offer);
        } else if (prompt.kind == PasswordPrompt::Kind::Waiting && !s.ended) {
            s.start_attempt(now);
        }
    });
}

void ViewerEngine::cancel_password() {
    step([&](ViewerShared& s, session::ViewerMachine& m, std::uint64_t now) {
        s.password_cancelled = true;
        const PasswordPrompt prompt = std::exchange(s.prompt, {});
        if (prompt.kind == PasswordPrompt::Kind::Live) {
            if (!m.channel_closed() && m.offer_waiting()) s.close_machine(model::CloseKind::PasswordNeeded, s.password_needed_reason(), now);
        } else if (prompt.kind == PasswordPrompt::Kind::Waiting) {
            s.end(model::CloseKind::PasswordNeeded, s.password_needed_reason());
        }
    });
}

// ---- Lifecycle ----

void ViewerEngine::stop() {
    step([&](ViewerShared& s, session::ViewerMachine&, std::uint64_t now) { s.stop(now); });
}

// The ring's end and the stop are one step: the ring's end is the last thing the closed attempt
// writes on its connection.
void ViewerEngine::stop_ringing(bool answered_elsewhere) {
    step([&](ViewerShared& s, session::ViewerMachine& m, std::uint64_t now) {
        if (!s.stopped && !s.ended && !m.closing() && !m.welcomed() && !m.channel_closed() && m.host_ringing())
            m.send_message(wire::ControlMessage(wire::RingEnd{answered_elsewhere}));
        s.stop(now);
    });
}

void ViewerEngine::set_host(std::string host, std::uint16_t control_port) {
    if (host.empty() || control_port == 0) return;
    step([&](ViewerShared& s, session::ViewerMachine&, std::uint64_t) {
        // A phone is reached only through the relay: an address for it would change the path.
        if (s.config.options.host.empty()) return;
        s.config.options.host = std::move(host);
        s.config.options.control_port = control_port;
    });
}

void ViewerEngine::wake() {
    step([&](ViewerShared& s, session::ViewerMachine&, std::uint64_t now) {
        if (s.retry_at) s.retry_at = now;
    });
}

}  // namespace orbenvaile::client::engine
