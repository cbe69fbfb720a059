// The host engine's one task: it waits on its wake-up, the machine's next deadline, its inbox, the
// UDP socket and the control listener (preferred in that order when several are ready), takes one
// machine step for what arrived, and at the top of every turn carries out what the machine queued.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "host_shared.hpp"
#include "task_wait.hpp"
#include "orbenvaile/client/engine/host_addresses.hpp"
#include "orbenvaile/client/io/pumps.hpp"
#include "orbenvaile/client/rt/channel.hpp"
#include "orbenvaile/crypto/crypto.hpp"
#include "orbenvaile/files/reception.hpp"
#include "orbenvaile/model/records.hpp"
#include "orbenvaile/session/relay_registration.hpp"

namespace orbenvaile::client::engine {

// What connection pumps and blocking jobs send the task.
namespace inbox {
struct ControlBytes {
    std::uint64_t connection;
    Bytes bytes;
};
struct ControlClosed {
    std::uint64_t connection;
    std::string reason;
};
struct PasswordDerived {
    std::uint64_t connection;
    std::vector<crypto::SecretBytes> hashes;  // one for each check form that could be derived
};
struct FileOutcome {
    std::uint64_t session;
    files::FileOutcome outcome;
};
// A viewer's control connection that the relay joined to this host.
struct JoinedConnection {
    std::shared_ptr<asio::ip::tcp::socket> stream;
    std::string address;
    Bytes join_request;
    bool flag;
};
struct JoinFailed {
    std::string error;
};
struct RelaySocketReady {
    std::uint64_t session;
    std::shared_ptr<asio::ip::udp::socket> socket;
};
struct RelaySocketFailed {
    std::uint64_t session;
    std::string error;
};
struct RelayDatagram {
    std::uint64_t session;
    Bytes bytes;
};
// The registration connection, by the number of the attempt it was dialled for.
struct RelayConnected {
    std::shared_ptr<asio::ip::tcp::socket> stream;
    std::uint64_t connection;
};
struct RelayDialFailed {
    std::uint64_t connection;
    std::string error;
};
struct RelayBytes {
    std::uint64_t connection;
    Bytes bytes;
};
struct RelayClosed {
    std::uint64_t connection;
};
}  // namespace inbox
using InboxMessage =
    std::variant<inbox::ControlBytes, inbox::ControlClosed, inbox::PasswordDerived, inbox::FileOutcome,
                 inbox::JoinedConnection, inbox::JoinFailed, inbox::RelaySocketReady, inbox::RelaySocketFailed,
                 inbox::RelayDatagram, inbox::RelayConnected, inbox::RelayDialFailed, inbox::RelayBytes,
                 inbox::RelayClosed>;

inline constexpr std::size_t kInboxCapacity = 1024;
inline constexpr std::uint64_t kWriteQueueLimit = 4'194'304;
inline constexpr std::uint64_t kOpenSessionTickUs = 1'000;
inline constexpr std::size_t kDatagramBuffer = 65'536;
inline constexpr const char* kStoppedReading = "the other side stopped reading";

class HostTask {
public:
    HostTask(std::shared_ptr<HostShared> shared, rt::Runtime& runtime, asio::ip::tcp::acceptor listener,
             asio::ip::udp::socket udp, rt::Sender<model::HostEvent> events);

    // The task's body; ends once the engine is stopped and everything queued is carried out.
    asio::awaitable<void> run();

private:
    template <class Task>
    friend asio::awaitable<void> run_engine_task(Task& task);

    asio::awaitable<void> loop();
    asio::awaitable<void> wait_and_handle(std::optional<std::uint64_t> deadline);
    std::optional<std::uint64_t> next_deadline(std::uint64_t now_us) const;
    void timer_step();
    asio::awaitable<void> handle(InboxMessage message);
    bool receive_datagram();
    void datagram(ByteView packet, const asio::ip::udp::endpoint& from);
    bool open(session::HostMachine& machine, std::uint64_t session, ByteView packet, std::uint64_t now);
    bool accept_connection();
    void admit_connection(asio::ip::tcp::socket socket, const session::ConnectionOrigin& origin = {});
    asio::awaitable<void> rebind_sockets();
    asio::awaitable<void> report_abnormal_end(const std::string& reason);
    void finish();

    // The relay (host_relay.cpp): the registration's items, its connection, joined viewers and
    // the sessions' relay datagram sockets.
    struct RelayWork {
        std::optional<model::RelayEndpoint> registered;
        std::deque<session::RegistrationEvent> events;
        bool empty() const { return !registered && events.empty(); }
    };
    RelayWork take_registration_items(std::uint64_t now);
    asio::awaitable<void> carry_out_relay(RelayWork work);
    bool handle_relay(InboxMessage& message);
    void relay_connected(std::shared_ptr<asio::ip::tcp::socket> stream, std::uint64_t connection);
    void drop_relay_link();
    void relay_datagram(std::uint64_t session, ByteView bytes);
    void send_relay_datagram(std::uint64_t session, const Bytes& bytes);
    void bind_relay_socket(std::string host, std::uint16_t port, std::uint64_t session);
    void release_relay_socket(std::uint64_t session);

    // The output step (host_output.cpp).
    asio::awaitable<void> carry_out(std::vector<session::HostOutput>& outputs);
    asio::awaitable<void> carry_out_one(session::HostOutput output);
    asio::awaitable<void> send_datagram(const Bytes& bytes, const asio::ip::udp::endpoint& to);
    asio::awaitable<void> deliver(model::HostEvent event);
    void write_control(std::uint64_t connection, Bytes bytes);
    void drop_connection_tasks(std::uint64_t connection, bool abort_writer);
    void derive_password(session::host_out::DerivePassword request);
    // File reception: the answer goes back through the machine, the event to the application.
    asio::awaitable<void> receive_file_chunk(session::host_out::FileChunk chunk);
    asio::awaitable<void> finish_file(std::uint64_t session, files::FileOutcome outcome);

    std::shared_ptr<HostShared> shared_;
    rt::Runtime& runtime_;
    asio::ip::tcp::acceptor listener_;
    asio::ip::udp::socket udp_;
    asio::ip::tcp::endpoint control_address_;
    asio::ip::udp::endpoint udp_address_;
    rt::Sender<model::HostEvent> events_;
    rt::Sender<InboxMessage> inbox_sender_;  // cloned for the pumps and jobs this task starts
    rt::Receiver<InboxMessage> inbox_;
    ReadinessWait udp_wait_;
    ReadinessWait listener_wait_;
    DeadlineTimer timer_;

    struct RelayLink {
        std::uint64_t connection = 0;
        io::PumpedConnection pumps;
    };
    struct RelayDial {
        std::uint64_t connection = 0;
        rt::JoinHandle<void> task;
    };
    struct RelaySocket {
        rt::JoinHandle<void> task;
        std::shared_ptr<asio::ip::udp::socket> socket;  // once the task reported it
    };
    std::optional<RelayLink> relay_link_;
    std::optional<RelayDial> relay_dial_;
    std::map<std::uint64_t, RelaySocket> relay_sockets_;

    std::map<std::uint64_t, io::PumpedConnection> connection_tasks_;
    std::set<std::uint64_t> open_sessions_;
    std::map<std::uint64_t, std::unique_ptr<files::IncomingFiles>> incoming_files_;
    std::map<asio::ip::udp::endpoint, std::uint64_t> direct_addresses_;
    RecentSenders recent_senders_;
    Bytes receive_buffer_ = Bytes(kDatagramBuffer);
    Bytes opened_;  // the plaintext of the last datagram opened
    // Buffers of datagrams sent since the machine was last stepped: they go back to their
    // sessions' links, which write the next datagrams into them.
    std::vector<Bytes> sent_datagrams_;
    // What the machine queued, taken in one list whose room goes back and forth with the machine.
    std::vector<session::HostOutput> outputs_;
    std::uint64_t next_connection_ = 1;
};

}  // namespace orbenvaile::client::engine
