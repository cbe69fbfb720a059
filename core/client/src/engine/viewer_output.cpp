// The viewer's output step: carries out, in order, what one drain produced. Events wait for room
// in the listener's queue; media never waits (a slow sink costs frames, and the video then waits
// for a keyframe); writes only queue; connects, the datagram socket and the password derivation
// run as tasks of their own that answer with messages.
#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "orbenvaile/session/peer_failures.hpp"
#include "orbenvaile/session/proofs.hpp"
#include "viewer_task.hpp"

namespace orbenvaile::client::engine {

namespace out = session::viewer_out;

asio::awaitable<void> ViewerTask::perform(std::vector<SessionAction> actions) {
    for (auto& a : actions) co_await perform_one(std::move(a));
}

asio::awaitable<void> ViewerTask::perform_one(SessionAction a) {
    if (auto* e = std::get_if<action::Event>(&a)) {
        co_await io::send_event(events_, std::move(e->event));
    } else if (auto* v = std::get_if<action::Video>(&a)) {
        perform_video(std::move(v->frame));
    } else if (auto* audio = std::get_if<action::Audio>(&a)) {
        io::offer_media(media_, io::MediaItem{std::move(audio->packet)});
    } else if (auto* camera = std::get_if<action::Camera>(&a)) {
        perform_camera(std::move(camera->frame));
    } else if (auto* request = std::get_if<action::Io>(&a)) {
        co_await perform_io(std::move(request->request));
    } else if (auto* derive = std::get_if<action::Derive>(&a)) {
        start_derivation(std::move(derive->offer));
    }
}

void ViewerTask::perform_video(model::VideoFrame frame) {
    const bool keyframe = frame.is_keyframe;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->video_waits_for_keyframe && !keyframe) {
            ++shared_->frames_dropped_for_platform;
            return;
        }
    }
    if (io::offer_media(media_, io::MediaItem{std::move(frame)})) {
        if (keyframe) {
            std::lock_guard lock(shared_->mutex);
            shared_->video_waits_for_keyframe = false;
        }
        return;
    }
    {
        std::lock_guard lock(shared_->mutex);
        ++shared_->frames_dropped_for_platform;
        // The first refusal of an episode asks for a keyframe; so does a refused keyframe, which
        // the video waits for: without a new request it would wait for good.
        if ((!shared_->video_waits_for_keyframe || keyframe) && current_attempt_ == shared_->attempt) {
            shared_->video_waits_for_keyframe = true;
            shared_->machine->request_keyframe(shared_->now_us());
        }
    }
    shared_->signal();
}

void ViewerTask::perform_camera(model::CameraFrame frame) {
    const std::uint8_t source = frame.source;
    if (!frame.is_keyframe && cameras_waiting_.contains(source)) return;
    if (io::offer_media(media_, io::MediaItem{std::move(frame)}))
        cameras_waiting_.erase(source);
    else
        cameras_waiting_.insert(source);
}

asio::awaitable<void> ViewerTask::perform_io(session::ViewerOutput request) {
    if (auto* connect = std::get_if<out::Connect>(&request)) {
        start_connecting(connect->connection, std::move(connect->host), connect->port);
    } else if (auto* write = std::get_if<out::WriteControl>(&request)) {
        write_control(write->connection, std::move(write->bytes));
    } else if (auto* close = std::get_if<out::CloseControl>(&request)) {
        if (auto c = connecting_.find(close->connection); c != connecting_.end()) {
            c->second.abort();
            connecting_.erase(c);
        }
        // What was written before the close still leaves, then the sending direction ends.
        if (auto c = open_.find(close->connection); c != open_.end()) {
            (void)c->second.finish_writing(runtime_, kFinishWritingGrace);
            open_.erase(c);
        }
    } else if (auto* path = std::get_if<out::OpenVideoPath>(&request)) {
        open_datagram_socket(std::move(path->address), path->port);
    } else if (auto* send = std::get_if<out::SendDatagram>(&request)) {
        co_await send_datagram(send->bytes);
    } else if (std::holds_alternative<out::CloseVideoPath>(request)) {
        drop_datagram_socket();
    }
}

void ViewerTask::write_control(std::uint64_t connection, Bytes bytes) {
    auto c = open_.find(connection);
    if (c == open_.end() || bytes.empty()) return;
    if (c->second.queue(std::move(bytes), kViewerWriteLimit)) return;
    // The host stopped reading: the connection goes, and with it this path.
    c->second.abort();
    open_.erase(c);
    {
        std::lock_guard lock(shared_->mutex);
        if (current_attempt_ != shared_->attempt) return;
        session::ViewerMachine& m = *shared_->machine;
        m.set_time(shared_->now_us());
        if (!m.closing() && !m.channel_closed() && m.connection() == connection)
            m.path_failed(model::CloseKind::Fault, "the other side stopped reading");
    }
    shared_->signal();
}

asio::awaitable<void> ViewerTask::send_datagram(const Bytes& bytes) {
    auto socket = socket_;
    if (!socket) co_return;
    for (;;) {
        std::error_code ec;
        socket->send(asio::buffer(bytes), 0, ec);
        if (ec != asio::error::would_block && ec != asio::error::try_again) co_return;  // other errors: lost
        auto [wait_error] = co_await socket->async_wait(asio::ip::udp::socket::wait_write,
                                                        asio::experimental::as_tuple(asio::use_awaitable));
        if (wait_error) co_return;
    }
}

namespace {

asio::awaitable<void> connect_task(rt::Sender<SessionMessage> owner, std::uint64_t attempt, std::uint64_t id,
                                   std::string host, std::uint16_t port) {
    auto connected = co_await io::connect_stream(std::move(host), port);
    if (connected.ok()) {
        auto socket = std::make_shared<asio::ip::tcp::socket>(std::move(connected.value()));
        SessionMessage done{viewer_msg::Connected{attempt, id, std::move(socket)}};
        co_await owner.send(std::move(done));
        co_return;
    }
    SessionMessage failed{viewer_msg::ConnectionClosed{
        attempt, id, std::string(session::peer_failure::kCannotReach) + " " + connected.error(),
        model::CloseKind::Unreachable}};
    co_await owner.send(std::move(failed));
}

asio::awaitable<void> datagram_socket_task(rt::Sender<SessionMessage> owner, std::uint64_t attempt, std::string host,
                                           std::uint16_t port) {
    auto opened = co_await io::connect_host(std::move(host), port);
    std::error_code ec;
    if (opened.ok()) opened.value().non_blocking(true, ec);
    if (!opened.ok() || ec) {
        SessionMessage failed{viewer_msg::DatagramPathFailed{attempt, opened.ok() ? ec.message() : opened.error()}};
        co_await owner.send(std::move(failed));
        co_return;
    }
    auto socket = std::make_shared<asio::ip::udp::socket>(std::move(opened.value()));
    SessionMessage ready{viewer_msg::DatagramSocket{attempt, std::move(socket)}};
    co_await owner.send(std::move(ready));
}

}  // namespace

void ViewerTask::start_connecting(std::uint64_t connection, std::string host, std::uint16_t port) {
    connecting_[connection] =
        runtime_.spawn(connect_task(messages_sender_, current_attempt_, connection, std::move(host), port));
}

void ViewerTask::open_datagram_socket(std::string host, std::uint16_t port) {
    drop_datagram_socket();
    socket_asked_ = true;
    socket_opener_ = runtime_.spawn(datagram_socket_task(messages_sender_, current_attempt_, std::move(host), port));
}

// Argon2id with up to 256 MiB: on a blocking thread, never on a worker nor under the lock. The
// job's copy of the password is wiped when it ends.
void ViewerTask::start_derivation(AccessRequest offer) {
    std::optional<crypto::SecretBytes> password;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->password) password.emplace(*shared_->password);
    }
    if (!password) return;
    const std::uint64_t attempt = offer.attempt;
    auto sender = messages_sender_;
    auto job = [password = std::move(*password), offer = std::move(offer), sender]() mutable {
        std::optional<crypto::Secret<32>> key =
            session::derive_prs(password.view(), offer.salt, offer.memory_kib, offer.iterations);
        password.clear();
        sender.send_blocking(SessionMessage{viewer_msg::PasswordDerived{offer.attempt, std::move(key)}});
    };
    if (!runtime_.post_blocking(std::move(job)).ok())
        messages_sender_.offer(SessionMessage{viewer_msg::PasswordDerived{attempt, std::nullopt}});
}

}  // namespace orbenvaile::client::engine
