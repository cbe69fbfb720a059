#include "orbenvaile/session/relay_registration.hpp"

#include <algorithm>

#include "orbenvaile/session/address.hpp"

namespace orbenvaile::session {

namespace ev = registration_event;

namespace {

constexpr std::uint8_t kKeepAlive = 0;
constexpr std::uint8_t kAnswer = 1;
constexpr std::uint8_t kNotice = 3;
constexpr std::size_t kJoinIdSize = 16;
constexpr std::string_view kJoinMagic = "QLA1";
constexpr const char* kUnexpected = "the relay server sent something unexpected";

}  // namespace

RelayRegistration::RelayRegistration(std::string host, std::uint16_t port, ByteView relay_key,
                                     RegistrationSigner signer, std::uint64_t started_at_ms, Random random)
    : host_(std::move(host)),
      port_(port),
      relay_key_(relay_key.begin(), relay_key.end()),
      signer_(std::move(signer)),
      own_key_hash_(crypto::sha256(signer_.public_key)),
      started_at_ms_(started_at_ms),
      random_(random ? std::move(random) : Random(&RegistrationRandom::draw)) {}

void RelayRegistration::start() {
    if (started_ || closed_ || suspended_) return;
    started_ = true;
    state_ = RegistrationState::Due;
    events_.emplace_back(ev::Due{});
}

void RelayRegistration::close_attempt() {
    if (open_attempt()) events_.emplace_back(ev::Close{connection_});
    state_ = RegistrationState::Idle;
    rx_.clear();
}

void RelayRegistration::suspend() {
    if (closed_ || suspended_) return;
    suspended_ = true;
    close_attempt();
    registered_ = false;
    retry_pending_ = false;
}

void RelayRegistration::wake() {
    if (closed_ || !started_) return;
    suspended_ = false;
    close_attempt();
    registered_ = false;
    retry_pending_ = false;
    backoff_us_ = kFirstBackoffUs;
    state_ = RegistrationState::Due;
    events_.emplace_back(ev::Due{});
}

void RelayRegistration::close() {
    if (closed_) return;
    closed_ = true;
    close_attempt();
    registered_ = false;
}

void RelayRegistration::register_message(const std::optional<std::string>& account_uid, std::uint64_t now_us) {
    if (closed_ || state_ != RegistrationState::Due) return;
    state_ = RegistrationState::Idle;
    auto built = build_registration(relay_key_, signer_, account_uid, started_at_ms_ + now_us / 1000, random_());
    if (!built) {
        retry_later("no registration by account could be made (" + built.error() + ")", now_us);
        return;
    }
    seal_key_.reset();  // wiped as it goes
    seal_key_ = built->seal_key;
    own_key_hash_ = built->own_key_hash;
    message_ = std::move(built->bytes);
    ++generation_;
    connection_ = generation_;
    state_ = RegistrationState::Connecting;
    rx_.clear();
    last_rx_us_ = now_us;
    events_.emplace_back(ev::Connect{generation_, host_, port_});
}

void RelayRegistration::retry_later(const std::string& text, std::uint64_t now_us) {
    close_attempt();
    if (closed_) return;
    // A run of failures is said once; the loss of a working registration is said again.
    if (registered_ || !failure_said_) {
        events_.emplace_back(ev::Log{text + ": registering again"});
        failure_said_ = !registered_;
    }
    registered_ = false;
    retry_pending_ = true;
    retry_at_us_ = now_us + backoff_us_;
    backoff_us_ = std::min(2 * backoff_us_, kMaxBackoffUs);
}

bool RelayRegistration::current(std::uint64_t connection) const { return open_attempt() && connection_ == connection; }

bool RelayRegistration::connected(std::uint64_t connection) {
    if (state_ != RegistrationState::Connecting || connection_ != connection) return false;
    state_ = RegistrationState::Connected;
    events_.emplace_back(ev::Send{connection_, message_});
    return true;
}

void RelayRegistration::dial_failed(std::uint64_t connection, const std::string& text, std::uint64_t now_us) {
    if (current(connection)) retry_later("cannot reach the relay server: " + text, now_us);
}

void RelayRegistration::closed(std::uint64_t connection, std::uint64_t now_us) {
    if (current(connection))
        retry_later(registered_ ? "the relay server closed the registration" : "the relay server refused the registration",
                    now_us);
}

void RelayRegistration::write_overflowed(std::uint64_t connection, std::uint64_t now_us) { closed(connection, now_us); }

void RelayRegistration::received(std::uint64_t connection, ByteView bytes, std::uint64_t now_us) {
    if (bytes.empty() || state_ != RegistrationState::Connected || connection_ != connection) return;
    last_rx_us_ = now_us;
    rx_.insert(rx_.end(), bytes.begin(), bytes.end());
    const std::uint64_t start_generation = connection_;
    while (!rx_.empty() && state_ == RegistrationState::Connected && connection_ == start_generation) {
        const std::uint8_t type = rx_[0];
        if (type == kKeepAlive) {
            if (!registered_) return retry_later(kUnexpected, now_us);
            rx_.erase(rx_.begin());
        } else if (type == kAnswer) {
            if (registered_) return retry_later(kUnexpected, now_us);
            if (rx_.size() < kAnswerSize) return;
            std::optional<crypto::Secret<32>> key;
            if (seal_key_) key = open_registration_answer(*seal_key_, own_key_hash_, ByteView(rx_).first(kAnswerSize));
            if (!key) return retry_later("the relay server's answer could not be opened", now_us);
            rx_.erase(rx_.begin(), rx_.begin() + kAnswerSize);
            notice_key_ = *key;
            registered_ = true;
            backoff_us_ = kFirstBackoffUs;
            events_.emplace_back(ev::Registered{*key, own_key_hash_});
            events_.emplace_back(ev::Log{"reachable through the relay server " + host_ + ":" + std::to_string(port_) +
                                         ", registered by its own key"});
        } else if (type == kNotice) {
            if (!registered_) return retry_later(kUnexpected, now_us);
            if (rx_.size() < kNoticeSize) return;
            const Bytes notice(rx_.begin(), rx_.begin() + kNoticeSize);
            rx_.erase(rx_.begin(), rx_.begin() + kNoticeSize);
            if (!notice_key_ || !notice_is_authentic(*notice_key_, notice))
                return retry_later("the relay server sent a notice that is not its own", now_us);
            std::array<std::uint8_t, 16> address{};
            std::copy_n(notice.begin() + 1 + kJoinIdSize, 16, address.begin());
            ev::Notice n;
            n.flag = notice[1 + kJoinIdSize + 16] != 0;
            n.address = ip_text(IpAddress::v6(address));  // a mapped IPv4 address reads as IPv4
            n.join_request.assign(kJoinMagic.begin(), kJoinMagic.end());
            n.join_request.insert(n.join_request.end(), notice.begin() + 1, notice.begin() + 1 + kJoinIdSize);
            events_.emplace_back(std::move(n));
        } else {
            return retry_later(kUnexpected, now_us);
        }
    }
}

void RelayRegistration::on_timer(std::uint64_t now_us) {
    if (closed_ || suspended_) return;
    if (state_ == RegistrationState::Idle && retry_pending_ && now_us >= retry_at_us_) {
        retry_pending_ = false;
        state_ = RegistrationState::Due;
        events_.emplace_back(ev::Due{});
    } else if (open_attempt()) {
        const std::uint64_t quiet = now_us > last_rx_us_ ? now_us - last_rx_us_ : 0;
        if (quiet >= kSilenceUs) retry_later("the relay server went silent", now_us);
    }
}

std::optional<std::uint64_t> RelayRegistration::next_deadline() const {
    if (closed_ || suspended_) return std::nullopt;
    if (open_attempt()) return last_rx_us_ + kSilenceUs;
    if (state_ == RegistrationState::Idle && retry_pending_) return retry_at_us_;
    return std::nullopt;
}

}  // namespace orbenvaile::session
