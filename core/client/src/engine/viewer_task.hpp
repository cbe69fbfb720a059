// A viewer engine's one session task. Each turn it drains what the machine and the engine's
// operations queued into actions and carries them out; with nothing to do it waits for the first
// of its wake-up, its deadline, a message from its connection and side tasks, and a datagram,
// looked at in that order every time.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "orbenvaile/client/io/delivery.hpp"
#include "orbenvaile/client/io/pumps.hpp"
#include "orbenvaile/client/rt/channel.hpp"
#include "task_wait.hpp"
#include "viewer_shared.hpp"

namespace orbenvaile::client::engine {

// What connection tasks, pumps and side tasks send the session task, each stamped with the
// attempt it was started for.
namespace viewer_msg {
struct Connected {
    std::uint64_t attempt;
    std::uint64_t connection;
    std::shared_ptr<asio::ip::tcp::socket> stream;
};
struct ControlBytes {
    std::uint64_t attempt;
    std::uint64_t connection;
    Bytes bytes;
};
struct ConnectionClosed {
    std::uint64_t attempt;
    std::uint64_t connection;
    std::string reason;
    model::CloseKind kind;
};
struct DatagramSocket {
    std::uint64_t attempt;
    std::shared_ptr<asio::ip::udp::socket> socket;
};
struct DatagramPathFailed {
    std::uint64_t attempt;
    std::string error;
};
struct PasswordDerived {
    std::uint64_t attempt;
    std::optional<crypto::Secret<32>> key;
};
}  // namespace viewer_msg
using SessionMessage = std::variant<viewer_msg::Connected, viewer_msg::ControlBytes, viewer_msg::ConnectionClosed,
                                    viewer_msg::DatagramSocket, viewer_msg::DatagramPathFailed,
                                    viewer_msg::PasswordDerived>;

// One item for the output step.
namespace action {
struct Event {
    model::ViewerEvent event;
};
struct Video {
    model::VideoFrame frame;
};
struct Audio {
    model::AudioPacket packet;
};
struct Camera {
    model::CameraFrame frame;
};
struct Io {
    session::ViewerOutput request;
};
struct Derive {
    AccessRequest offer;
};
}  // namespace action
using SessionAction = std::variant<action::Event, action::Video, action::Audio, action::Camera, action::Io, action::Derive>;

inline constexpr std::size_t kMessageCapacity = 1024;
inline constexpr std::uint64_t kViewerWriteLimit = 4'194'304;
inline constexpr std::uint64_t kStreamingTickUs = 1'000;
inline constexpr std::size_t kViewerDatagramBuffer = 65'536;
// How long a connection that is done with may still write what was queued for it.
inline constexpr std::chrono::milliseconds kFinishWritingGrace{1'000};

class ViewerTask {
public:
    ViewerTask(std::shared_ptr<ViewerShared> shared, rt::Runtime& runtime, rt::Sender<model::ViewerEvent> events,
               rt::Sender<io::MediaItem> media);

    // The task's body; ends once the session has ended for good and everything queued is done.
    asio::awaitable<void> run();

private:
    template <class Task>
    friend asio::awaitable<void> run_engine_task(Task& task);
    struct Drained {
        std::vector<SessionAction> actions;
        std::uint64_t attempt = 0;
        std::optional<std::uint64_t> deadline;
        bool ended = false;
    };

    asio::awaitable<void> loop();
    Drained drain();
    // `machine` is the one that made the output, which a close's immediate retry may have replaced.
    void drain_output(session::ViewerOutput output, session::ViewerMachine& machine, std::uint64_t now,
                      std::vector<SessionAction>& actions);
    std::optional<std::uint64_t> next_deadline(std::uint64_t now) const;
    asio::awaitable<void> wait_and_handle(std::optional<std::uint64_t> deadline);
    void timer_step();
    void handle(SessionMessage message);
    bool receive_datagram();
    void forget_connections();
    void drop_datagram_socket();
    asio::awaitable<void> report_abnormal_end(const std::string& reason);
    void finish();

    // The output step (viewer_output.cpp).
    asio::awaitable<void> perform(std::vector<SessionAction> actions);
    asio::awaitable<void> perform_one(SessionAction action);
    void perform_video(model::VideoFrame frame);
    void perform_camera(model::CameraFrame frame);
    asio::awaitable<void> perform_io(session::ViewerOutput request);
    void write_control(std::uint64_t connection, Bytes bytes);
    asio::awaitable<void> send_datagram(const Bytes& bytes);
    void start_connecting(std::uint64_t connection, std::string host, std::uint16_t port);
    void open_datagram_socket(std::string host, std::uint16_t port);
    void start_derivation(AccessRequest offer);

    std::shared_ptr<ViewerShared> shared_;
    rt::Runtime& runtime_;
    rt::Sender<model::ViewerEvent> events_;
    rt::Sender<io::MediaItem> media_;
    rt::Sender<SessionMessage> messages_sender_;  // cloned for every task this one starts
    rt::Receiver<SessionMessage> messages_;
    ReadinessWait socket_wait_;
    DeadlineTimer timer_;

    std::uint64_t current_attempt_ = 0;
    std::map<std::uint64_t, io::PumpedConnection> open_;
    std::map<std::uint64_t, rt::JoinHandle<void>> connecting_;
    std::shared_ptr<asio::ip::udp::socket> socket_;
    rt::JoinHandle<void> socket_opener_;
    bool socket_asked_ = false;
    std::set<std::uint8_t> cameras_waiting_;
    Bytes buffer_ = Bytes(kViewerDatagramBuffer);
};

}  // namespace orbenvaile::client::engine
