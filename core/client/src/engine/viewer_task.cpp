#include "viewer_task.hpp"
#include "task_body.hpp"

#include <asio/bind_executor.hpp>
#include <asio/this_coro.hpp>

#include <stdexcept>

#include "orbenvaile/session/peer_failures.hpp"

namespace orbenvaile::client::engine {

namespace out = session::viewer_out;
using model::ViewerEvent;
using model::ViewerState;

ViewerTask::ViewerTask(std::shared_ptr<ViewerShared> shared, rt::Runtime& runtime,
                       rt::Sender<model::ViewerEvent> events, rt::Sender<io::MediaItem> media)
    : shared_(std::move(shared)),
      runtime_(runtime),
      events_(std::move(events)),
      media_(std::move(media)) {
    auto [tx, rx] = rt::channel<SessionMessage>(kMessageCapacity);
    messages_sender_ = std::move(tx);
    messages_ = std::move(rx);
    messages_.watch(shared_->poke);
}

asio::awaitable<void> ViewerTask::run() {
    timer_.start(co_await asio::this_coro::executor);
    co_await run_engine_task(*this);
}

asio::awaitable<void> ViewerTask::loop() {
    for (;;) {
        Drained d = drain();
        if (!d.actions.empty()) {
            if (d.attempt != current_attempt_) {
                // The closed attempt's last words (a failure message, a ring's end) still reach its
                // connection before the connection goes.
                std::vector<SessionAction> rest;
                std::vector<SessionAction> writes;
                for (auto& a : d.actions) {
                    const auto* io = std::get_if<action::Io>(&a);
                    if (io && std::holds_alternative<out::WriteControl>(io->request))
                        writes.push_back(std::move(a));
                    else
                        rest.push_back(std::move(a));
                }
                co_await perform(std::move(writes));
                forget_connections();
                current_attempt_ = d.attempt;
                co_await perform(std::move(rest));
            } else {
                co_await perform(std::move(d.actions));
            }
            continue;
        }
        if (d.ended) co_return;
        co_await wait_and_handle(d.deadline);
    }
}

// ---- The drain ----

ViewerTask::Drained ViewerTask::drain() {
    Drained d;
    std::lock_guard lock(shared_->mutex);
    if (shared_->failure_for_testing) throw std::runtime_error(*shared_->failure_for_testing);
    const std::uint64_t now = shared_->now_us();
    // A close may start the next attempt at once; its machine's first requests follow, and what the
    // old machine queued after its close is still handled against the old machine.
    while (shared_->machine->has_outputs()) {
        session::ViewerMachine& source = *shared_->machine;
        for (auto& output : source.take_outputs()) drain_output(std::move(output), source, now, d.actions);
        shared_->retired.reset();
    }
    for (auto& e : std::exchange(shared_->pending_events, {})) d.actions.push_back(action::Event{std::move(e)});
    for (auto& job : std::exchange(shared_->derive_jobs, {})) d.actions.push_back(action::Derive{std::move(job)});
    d.attempt = shared_->attempt;
    d.ended = shared_->ended;
    d.deadline = next_deadline(now);
    return d;
}

namespace {

// Filled in place: GCC's optimiser takes the moved state for uninitialised otherwise.
ViewerEvent state_event(ViewerState state) {
    ViewerEvent event{ViewerEvent::State{}};
    std::get<ViewerEvent::State>(event.value).state = std::move(state);
    return event;
}

}  // namespace

void ViewerTask::drain_output(session::ViewerOutput output, session::ViewerMachine& machine, std::uint64_t now,
                              std::vector<SessionAction>& actions) {
    ViewerShared& s = *shared_;
    auto event = [&](ViewerEvent e) { actions.push_back(action::Event{std::move(e)}); };

    if (auto* status = std::get_if<out::Status>(&output)) {
        using Kind = session::ViewerStatus::Kind;
        switch (status->status.kind) {
            case Kind::Connecting:
                return event(state_event(ViewerState{ViewerState::Connecting{}}));
            case Kind::WaitingForApproval:
                return event(state_event(ViewerState{ViewerState::WaitingForApproval{status->status.seconds}}));
            case Kind::Streaming:
                s.up = true;
                s.was_up = true;
                s.failures = 0;
                s.host_unknown_since.reset();
                machine.set_time(now);
                s.outgoing_files.reconnected(machine.takes_files(), ViewerShared::file_sink(machine));
                s.report_files();
                // The host learns again that this camera is on; the channel takes it whenever it is
                // open, behind whatever else is waiting to be written.
                if (s.camera_on && machine.takes_cameras()) {
                    machine.set_time(now);
                    machine.send_message(wire::ControlMessage(wire::CameraState{1, true, std::nullopt}));
                }
                return event(state_event(ViewerState{ViewerState::Streaming{}}));
            case Kind::Closed:
                return s.handle_close(status->status.close_kind, status->status.reason, now);
        }
        return;
    }
    if (auto* displays = std::get_if<out::Displays>(&output))
        return event(ViewerEvent{ViewerEvent::Displays{std::move(displays->displays)}});
    if (auto* stream = std::get_if<out::Stream>(&output)) {
        s.codec = stream->stream.codec.value_or("hevc");
        return event(ViewerEvent{ViewerEvent::Stream{std::move(stream->stream)}});
    }
    if (auto* video = std::get_if<out::Video>(&output)) {
        model::VideoFrame frame;
        frame.id = video->frame.id;
        frame.data = std::move(video->frame.data);
        frame.is_keyframe = video->frame.keyframe;
        frame.codec = s.codec;
        frame.capture_time_ms = video->frame.capture_time_ms;
        if (const auto offset = machine.clock_offset_ms()) {
            const auto here = static_cast<std::uint32_t>(static_cast<std::int64_t>(now / 1000) + *offset);
            frame.age_ms = static_cast<std::int32_t>(here - frame.capture_time_ms);
        }
        frame.used_fec = video->frame.used_fec;
        frame.used_retransmit = video->frame.used_retransmit;
        actions.push_back(action::Video{std::move(frame)});
        return;
    }
    if (auto* audio = std::get_if<out::Audio>(&output)) {
        actions.push_back(action::Audio{model::AudioPacket{audio->stream, audio->sequence, audio->capture_time_ms,
                                                           std::move(audio->payload)}});
        return;
    }
    if (auto* camera = std::get_if<out::Camera>(&output)) {
        actions.push_back(action::Camera{model::CameraFrame{camera->source, camera->id, std::move(camera->data),
                                                            camera->is_keyframe, camera->capture_time_ms}});
        return;
    }
    if (auto* cam = std::get_if<out::CameraState>(&output))
        return event(ViewerEvent{ViewerEvent::CameraState{cam->source, cam->on, std::move(cam->name)}});
    if (auto* audio_state = std::get_if<out::AudioState>(&output))
        return event(ViewerEvent{ViewerEvent::AudioState{audio_state->state}});
    if (auto* path = std::get_if<out::Path>(&output)) {
        if (path->kind < session::kPathKinds.size())
            event(ViewerEvent{ViewerEvent::Path{session::kPathKinds[path->kind]}});
        return;
    }
    if (auto* clip = std::get_if<out::Clipboard>(&output))
        return event(ViewerEvent{ViewerEvent::Clipboard{std::move(clip->text)}});
    if (auto* cs = std::get_if<out::ControlStatus>(&output))
        return event(ViewerEvent{ViewerEvent::ControlStatus{cs->status}});
    if (auto* load = std::get_if<out::Load>(&output)) return event(ViewerEvent{ViewerEvent::Load{load->load}});
    if (auto* curtain = std::get_if<out::Curtain>(&output))
        return event(ViewerEvent{ViewerEvent::Curtain{curtain->up, std::move(curtain->refusal)}});
    if (auto* offer = std::get_if<out::PasswordNeeded>(&output)) {
        AccessRequest request{offer->salt, offer->memory_kib, offer->iterations, s.attempt};
        if (s.password) {
            actions.push_back(action::Derive{std::move(request)});
            return;
        }
        s.prompt = PasswordPrompt{PasswordPrompt::Kind::Live, std::move(request)};
        return event(ViewerEvent{ViewerEvent::PasswordNeeded{false}});
    }
    if (auto* file = std::get_if<out::File>(&output)) {
        machine.set_time(now);
        s.outgoing_files.on_ack(file->ack, ViewerShared::file_sink(machine));
        for (auto& progress : s.outgoing_files.take_progress())
            event(ViewerEvent{ViewerEvent::File{std::move(progress)}});
        return;
    }
    actions.push_back(action::Io{std::move(output)});
}

std::optional<std::uint64_t> ViewerTask::next_deadline(std::uint64_t now) const {
    std::optional<std::uint64_t> deadline = shared_->machine->next_deadline();
    if (shared_->retry_at && (!deadline || *shared_->retry_at < *deadline)) deadline = shared_->retry_at;
    // While streaming the task turns at least every millisecond: loss lists and reports pace by it.
    if (shared_->up && (!deadline || now + kStreamingTickUs < *deadline)) deadline = now + kStreamingTickUs;
    return deadline;
}

// ---- The wait ----

asio::awaitable<void> ViewerTask::wait_and_handle(std::optional<std::uint64_t> deadline) {
    for (;;) {
        if (shared_->woken.exchange(false)) co_return;  // 1. the next drain takes what changed
        if (deadline && shared_->now_us() >= *deadline) {  // 2.
            timer_step();
            co_return;
        }
        if (auto message = messages_.try_receive()) {  // 3.
            handle(std::move(*message));
            co_return;
        }
        if (receive_datagram()) co_return;  // 4.

        auto executor = co_await asio::this_coro::executor;
        if (socket_) socket_wait_.arm(*socket_, asio::ip::udp::socket::wait_read, executor, shared_->poke);
        timer_.arm(deadline, shared_->clock_base(), executor, shared_->poke);
        co_await shared_->poke->wait();
    }
}

void ViewerTask::timer_step() {
    {
        std::lock_guard lock(shared_->mutex);
        const std::uint64_t now = shared_->now_us();
        if (shared_->retry_at && now >= *shared_->retry_at) {
            shared_->retry_at.reset();
            if (!shared_->ended) shared_->start_attempt(now);
        } else if (!shared_->machine->closing()) {
            shared_->machine->on_timer(now);
        }
    }
}

// ---- Messages from the task's helpers ----

void ViewerTask::handle(SessionMessage message) {
    const std::uint64_t current = current_attempt_;
    if (auto* connected = std::get_if<viewer_msg::Connected>(&message)) {
        const std::uint64_t id = connected->connection;
        auto pending = connecting_.find(id);
        if (connected->attempt != current || pending == connecting_.end()) return;  // the stream closes
        connecting_.erase(pending);
        std::error_code ignored;
        connected->stream->set_option(asio::ip::tcp::no_delay(true), ignored);
        const std::uint64_t attempt = connected->attempt;
        io::PumpMessages<SessionMessage> make{
            [attempt, id](Bytes chunk) { return SessionMessage{viewer_msg::ControlBytes{attempt, id, std::move(chunk)}}; },
            [attempt, id](std::string reason) {
                return SessionMessage{viewer_msg::ConnectionClosed{attempt, id, std::move(reason), model::CloseKind::Dropped}};
            }};
        auto pumped = io::start_pumps<SessionMessage>(runtime_, std::move(*connected->stream), messages_sender_,
                                                      std::move(make));
        std::lock_guard lock(shared_->mutex);
        if (!pumped.ok()) {
            if (attempt == shared_->attempt)
                shared_->machine->path_failed(model::CloseKind::Unreachable,
                                              std::string(session::peer_failure::kCannotReach) + " " + pumped.error());
            return;
        }
        open_.emplace(id, std::move(pumped.value()));
        if (attempt != shared_->attempt) return;
        session::ViewerMachine& m = *shared_->machine;
        m.set_time(shared_->now_us());
        if (!m.closing() && !m.channel_closed() && m.connection() == id) m.connected(id);
    } else if (auto* bytes = std::get_if<viewer_msg::ControlBytes>(&message)) {
        if (bytes->attempt != current || !open_.contains(bytes->connection)) return;
        std::lock_guard lock(shared_->mutex);
        if (bytes->attempt != shared_->attempt) return;
        shared_->machine->on_control_bytes(bytes->connection, bytes->bytes, shared_->now_us());
    } else if (auto* closed = std::get_if<viewer_msg::ConnectionClosed>(&message)) {
        if (closed->attempt == current) {
            if (auto c = open_.find(closed->connection); c != open_.end()) {
                c->second.abort();
                open_.erase(c);
            }
            if (auto c = connecting_.find(closed->connection); c != connecting_.end()) connecting_.erase(c);
        }
        std::lock_guard lock(shared_->mutex);
        if (closed->attempt != shared_->attempt) return;
        session::ViewerMachine& m = *shared_->machine;
        m.set_time(shared_->now_us());
        if (!m.closing() && !m.channel_closed() && m.connection() == closed->connection) m.path_failed(closed->kind, closed->reason);
    } else if (auto* opened = std::get_if<viewer_msg::DatagramSocket>(&message)) {
        if (opened->attempt != current || !socket_asked_) return;
        socket_asked_ = false;
        socket_ = std::move(opened->socket);
        socket_wait_.reset();
        std::lock_guard lock(shared_->mutex);
        if (opened->attempt != shared_->attempt) return;
        shared_->machine->set_time(shared_->now_us());
        shared_->machine->video_path_opened();
    } else if (auto* failed = std::get_if<viewer_msg::DatagramPathFailed>(&message)) {
        if (failed->attempt != current) return;
        std::lock_guard lock(shared_->mutex);
        if (failed->attempt != shared_->attempt) return;
        shared_->close_machine(model::CloseKind::Fault, "video path failed: " + failed->error, shared_->now_us());
    } else if (auto* derived = std::get_if<viewer_msg::PasswordDerived>(&message)) {
        std::lock_guard lock(shared_->mutex);
        if (derived->attempt != shared_->attempt) return;
        session::ViewerMachine& m = *shared_->machine;
        const std::uint64_t now = shared_->now_us();
        m.set_time(now);
        if (m.closing() || m.channel_closed() || !m.offer_waiting()) return;
        if (!derived->key) {
            shared_->close_machine(model::CloseKind::PasswordNeeded, shared_->password_needed_reason(), now);
            return;
        }
        if (shared_->is_account()) m.own_devices_proof(*derived->key);
    }
}

bool ViewerTask::receive_datagram() {
    if (!socket_) return false;
    std::error_code ec;
    const std::size_t n = socket_->receive(asio::buffer(buffer_), 0, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return false;
    std::lock_guard lock(shared_->mutex);
    const std::uint64_t now = shared_->now_us();
    if (ec) {
        socket_.reset();
        socket_wait_.reset();
        if (current_attempt_ == shared_->attempt) shared_->close_machine(model::CloseKind::Fault, "video path failed: " + ec.message(), now);
        return true;
    }
    if (current_attempt_ == shared_->attempt) shared_->machine->on_datagram(ByteView(buffer_).first(n), now);
    return true;
}

// ---- Connections of an attempt that is over ----

// Reads and connects stop at once; each write pump writes out what was queued (the old attempt's
// failure message, a ring's end) and then ends the sending direction, within a short grace.
void ViewerTask::forget_connections() {
    for (auto& [id, c] : open_) (void)c.finish_writing(runtime_, kFinishWritingGrace);
    open_.clear();
    for (auto& [id, task] : connecting_) task.abort();
    connecting_.clear();
    drop_datagram_socket();
}

void ViewerTask::drop_datagram_socket() {
    socket_opener_.abort();
    socket_opener_ = {};
    socket_asked_ = false;
    socket_.reset();
    socket_wait_.reset();
}

// ---- The end ----

asio::awaitable<void> ViewerTask::report_abnormal_end(const std::string& reason) {
    bool report = false;
    {
        std::lock_guard lock(shared_->mutex);
        report = !shared_->ended;
        shared_->ended = true;
        shared_->stopped = true;
        shared_->retry_at.reset();
        shared_->prompt = {};
        shared_->pending_events.clear();
    }
    if (!report) co_return;
    ViewerEvent closed =
        state_event(ViewerState{ViewerState::Closed{"the viewer engine stopped: " + reason, model::CloseKind::Fault}});
    co_await io::send_event(events_, std::move(closed));
}

void ViewerTask::finish() {
    forget_connections();
    events_ = {};  // the delivery threads end once what is queued is delivered
    media_ = {};
    timer_.cancel();
}

}  // namespace orbenvaile::client::engine
