// A host machine and a viewer machine wired together in memory: a pipe for the control
// connection, a scripted lossy network for datagrams, one fake clock. This harness plays the two
// engines around them: it opens the host's datagrams with the session's seal, submits video to the
// session's sender, and scripts the application's answers (account checks, approvals, password
// derivations) and the host's file reception.
//
// The clock jumps from one deadline of either machine to the next, and a machine is stepped only
// when its own deadline is due, as an engine waiting on `next_deadline()` would. So a timer that a
// machine serves but does not report shows up as a late or missing effect, and a machine whose
// next deadline is not after the time it was just stepped to fails the run. Every random byte comes
// from one seed, and both machines' rules are checked after every step.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "memory_files.hpp"
#include "orbenvaile/session/host_machine.hpp"
#include "orbenvaile/session/password_record.hpp"
#include "orbenvaile/session/proofs.hpp"
#include "orbenvaile/session/viewer_file_queue.hpp"
#include "orbenvaile/session/viewer_machine.hpp"
#include "orbenvaile/transport/datagram_seal.hpp"
#include "orbenvaile/wire/datagram.hpp"
#include "seeded_random.hpp"

namespace orbenvaile::session::testing {

// Two-state loss (Gilbert-Elliott): before each datagram the link turns bad with `enter` and good
// again with `leave`; while bad it loses everything.
struct Bursts {
    double enter = 0;
    double leave = 1;
    // Bursts of about `mean_burst` datagrams that lose `mean_loss` of all.
    static Bursts with_mean(double mean_loss, double mean_burst) {
        Bursts b;
        b.leave = 1.0 / std::max(mean_burst, 1.0);
        b.enter = b.leave * mean_loss / (1.0 - mean_loss);
        return b;
    }
};

// One direction of the network, every choice from a seeded generator so that every run is the
// same: independent loss, bursts of loss, a fixed delay, and reordering (a datagram held back
// leaves right after the next one, or `hold_us` later when none comes). A datagram sent goes in
// with `send` and comes out of `take_due` once the harness clock reaches its time.
class LossyNetwork {
public:
    struct Counts {
        std::uint64_t received = 0;
        std::uint64_t dropped = 0;
        std::uint64_t reordered = 0;
    };

    explicit LossyNetwork(std::uint32_t seed = 1) : rng_(seed) {}
    void set_loss(double share) { loss_ = share; }
    void set_bursts(Bursts bursts) { bursts_ = bursts; }
    void set_reorder(double share, std::uint64_t hold_us) {
        reorder_ = share;
        hold_us_ = hold_us;
    }
    void set_delay(std::uint64_t us) { delay_us_ = us; }
    const Counts& counts() const { return counts_; }

    void send(ByteView bytes, std::uint64_t now) {
        ++counts_.received;
        // Each setting draws only when it is set: with loss alone the choices stay those of a
        // plain lossy link.
        bool lost = loss_ > 0 && draw() < loss_;
        if (bursts_) {
            bad_ = bad_ ? draw() >= bursts_->leave : draw() < bursts_->enter;
            lost = lost || bad_;
        }
        const bool hold = reorder_ > 0 && draw() < reorder_;
        if (lost) {
            ++counts_.dropped;
            return;
        }
        Bytes copy(bytes.begin(), bytes.end());
        const std::uint64_t at = now + delay_us_;
        if (hold && !held_) {
            ++counts_.reordered;
            held_ = Held{std::move(copy), at, now + hold_us_};
            return;
        }
        schedule(at, std::move(copy));
        if (held_) {
            schedule(std::max(at, held_->at), std::move(held_->bytes));
            held_.reset();
        }
    }
    std::optional<std::uint64_t> next_due() const {
        std::optional<std::uint64_t> next;
        if (!queue_.empty()) next = queue_.begin()->first.first;
        if (held_ && (!next || held_->until < *next)) next = held_->until;
        return next;
    }
    // What arrives by `now`, in the order it arrives.
    std::vector<Bytes> take_due(std::uint64_t now) {
        if (held_ && held_->until <= now) {
            schedule(std::max(now, held_->at), std::move(held_->bytes));
            held_.reset();
        }
        std::vector<Bytes> due;
        while (!queue_.empty() && queue_.begin()->first.first <= now) {
            due.push_back(std::move(queue_.begin()->second));
            queue_.erase(queue_.begin());
        }
        return due;
    }

private:
    struct Held {
        Bytes bytes;
        std::uint64_t at = 0;
        std::uint64_t until = 0;
    };
    void schedule(std::uint64_t at, Bytes bytes) { queue_.emplace(std::pair{at, order_++}, std::move(bytes)); }
    double draw() { return std::uniform_real_distribution<double>(0, 1)(rng_); }

    std::mt19937 rng_;
    double loss_ = 0;
    std::optional<Bursts> bursts_;
    bool bad_ = false;
    double reorder_ = 0;
    std::uint64_t hold_us_ = 0;
    std::uint64_t delay_us_ = 0;
    std::optional<Held> held_;
    std::map<std::pair<std::uint64_t, std::uint64_t>, Bytes> queue_;  // by (due, sending order)
    std::uint64_t order_ = 0;
    Counts counts_;
};

// Stands in for the host engine's file reception: keeps the chunks of each file and answers every
// chunk with one acknowledgement, which the harness hands to the machine's `finish_file`.
struct FileReceptionDouble {
    struct File {
        std::string name;
        std::uint64_t size = 0;
        Bytes data;
    };
    std::map<std::uint32_t, File> open;
    std::map<std::string, Bytes> saved;

    wire::FileAck on_chunk(const wire::FileChunk& chunk) {
        if (chunk.cancel.value_or(false)) {
            open.erase(chunk.id);
            return wire::FileAck{chunk.id, 0, std::nullopt, std::string("cancelled")};
        }
        if (chunk.name && chunk.size) open[chunk.id] = File{*chunk.name, *chunk.size, {}};
        auto it = open.find(chunk.id);
        if (it == open.end()) return wire::FileAck{chunk.id, 0, std::nullopt, std::string("no such file")};
        File& f = it->second;
        f.data.insert(f.data.end(), chunk.data.begin(), chunk.data.end());
        if (f.data.size() < f.size) return wire::FileAck{chunk.id, f.data.size(), std::nullopt, std::nullopt};
        const std::string name = f.name;
        const std::uint64_t received = f.data.size();
        saved[name] = std::move(f.data);
        open.erase(it);
        return wire::FileAck{chunk.id, received, name, std::nullopt};
    }
};

inline HostSigner signer_of(const crypto::P256PrivateKey& key) {
    HostSigner s;
    s.public_key = key.public_key();
    s.sign = [&key](ByteView m) -> Result<std::array<std::uint8_t, 64>, std::string> { return key.sign(m); };
    return s;
}

inline constexpr password::Cost kCheapCost{8, 1};

class SessionHarness {
public:
    static constexpr const char* kHostAddress = "192.168.1.20";
    static constexpr const char* kViewerAddress = "192.168.1.30";
    static constexpr std::uint16_t kUdpPort = 47801;
    static constexpr std::uint16_t kViewerUdpPort = 50000;

    explicit SessionHarness(HostConfig config = default_config(), std::uint64_t seed = 1)
        : random_(seed),
          viewer_random_(seed + 1),
          host_key_(random_.p256_key()),
          device_key_(random_.p256_key()),
          host_(std::move(config), signer_of(host_key_), random_.source()) {
        host_.set_can_prompt(true);
        host_.set_displays({wire::DisplayInfo{1, 1920, 1080, true}});
    }

    static HostConfig default_config() {
        HostConfig c;
        c.udp_port = kUdpPort;
        c.takes_files = true;
        return c;
    }

    // ---- What a test sets up ----

    ViewerSettings guest(const std::string& code, Protocol protocol = Protocol::V3) {
        ViewerSettings s = base_settings(protocol);
        s.options.credential = model::ViewerCredential{model::ViewerCredential::Guest{"Ann", code}};
        return s;
    }
    ViewerSettings account(Protocol protocol) {
        ViewerSettings s = base_settings(protocol);
        s.options.credential = model::ViewerCredential{model::ViewerCredential::Account{"uid-owner", std::nullopt}};
        DeviceSigner signer;
        signer.public_key = device_key_.public_key();
        signer.sign = [this](ByteView m) -> Result<std::array<std::uint8_t, 64>, std::string> {
            return device_key_.sign(m);
        };
        s.signer = signer;
        s.options.files = true;
        return s;
    }
    // The host's own-devices password record.
    void set_password(const std::string& password, password::Cost cost = kCheapCost) {
        password::Record r;
        r.cost = cost;
        r.salt = Bytes(password::kSaltLength, 0x5C);
        r.hash = password::hash(password, r.salt, cost).value();
        host_.set_password_record(std::move(r));
    }
    // What the person at the viewer types when the host asks (ov/1) or puts in the auth (version 3).
    void set_typed_password(std::optional<std::string> p) { typed_password_ = std::move(p); }
    // How the application answers an account check.
    void set_owner(bool owner) { owner_ = owner; }
    void set_unattended(bool on) {
        HostPolicy p;
        p.unattended = on;
        p.can_inject_input = true;
        host_.set_policy(p);
    }

    void connect(ViewerSettings settings) {
        viewer_ = std::make_unique<ViewerMachine>(std::move(settings));
        viewer_->set_password(typed_password_);  // carried in a version-3 auth
        viewer_->start(now_);
        pump();
    }

    // Runs both machines until `until`, the clock jumping from deadline to deadline.
    void run_until(std::uint64_t until) {
        for (int turn = 0; turn < 1'000'000 && !stuck_; ++turn) {
            const auto viewer_at = viewer_ ? viewer_->next_deadline() : std::nullopt;
            const auto host_at = host_.next_deadline();
            const auto next =
                earliest(earliest(viewer_at, host_at), earliest(to_viewer_.next_due(), to_host_.next_due()));
            if (!next || *next > until) {
                now_ = std::max(now_, until);
                return;
            }
            now_ = std::max(now_, *next);
            deliver_due();
            if (viewer_at && *viewer_at <= now_) {
                viewer_->on_timer(now_);
                expect_after_now("the viewer", viewer_->next_deadline());
            }
            if (host_at && *host_at <= now_) {
                host_.on_timer(now_);
                expect_after_now("the host", host_.next_deadline());
            }
            pump();
        }
        if (!stuck_) ADD_FAILURE() << "the clock never reached " << until;
    }
    void advance(std::uint64_t us) { run_until(now_ + us); }

    // ---- Media and files ----

    // What the host engine's media submission does: the frame goes to the session's sender.
    std::optional<std::uint32_t> send_frame(ByteView frame, bool keyframe) {
        std::optional<std::uint32_t> id;
        {
            auto media = session_ ? host_.media_for_engine(*session_, now_) : std::nullopt;
            if (!media) return std::nullopt;
            const auto submitted = media->sender.submit_video(media->link, frame, keyframe, now_);
            if (submitted) id = *submitted;
        }
        pump();
        return id;
    }
    std::uint64_t send_file(const std::string& name, Bytes data) {
        files_.files[name] = data;
        return file_queue_.queue(QueuedFile{name, name, data.size(), false}, file_sink());
    }

    // ---- What a test reads ----

    ViewerMachine& viewer() { return *viewer_; }
    HostMachine& host() { return host_; }
    LossyNetwork& to_viewer() { return to_viewer_; }
    LossyNetwork& to_host() { return to_host_; }
    // While muted a side's control bytes and datagrams are lost on the way.
    void mute_host(bool on) { host_muted_ = on; }
    void mute_viewer(bool on) { viewer_muted_ = on; }
    // Only the viewer's datagrams are lost; its control messages still arrive.
    void mute_viewer_datagrams(bool on) { viewer_datagrams_muted_ = on; }
    std::uint64_t now() const { return now_; }
    // When the viewer last got anything from the host (control bytes or a datagram).
    std::uint64_t viewer_heard_at() const { return viewer_heard_at_; }
    // When the host last took a datagram from the viewer.
    std::uint64_t host_heard_at() const { return host_heard_at_; }
    std::optional<std::uint64_t> session() const { return session_; }
    const std::vector<DeliveredFrame>& frames() const { return frames_; }
    const std::vector<model::FileProgress>& file_progress() const { return file_progress_; }
    const FileReceptionDouble& received_files() const { return reception_; }
    // What `finish_file` returned for the listener.
    const std::vector<model::HostEvent>& file_events() const { return file_events_; }
    const std::vector<HostOutput>& host_events() const { return host_events_; }
    const std::vector<ViewerStatus>& statuses() const { return statuses_; }
    const std::vector<model::DisplayInfo>& displays() const { return displays_; }

    template <class T>
    std::vector<T> host_events_of() const {
        std::vector<T> r;
        for (const auto& e : host_events_)
            if (const auto* t = std::get_if<T>(&e)) r.push_back(*t);
        return r;
    }
    bool streaming() const { return viewer_ && viewer_->status() == ViewerStatus::streaming(); }
    std::optional<std::string> closed_reason() const {
        if (!viewer_ || viewer_->status().kind != ViewerStatus::Kind::Closed) return std::nullopt;
        return viewer_->status().reason;
    }

    // Runs both machines until neither has anything queued; their rules are checked on the way.
    void pump() {
        for (int round = 0; round < 10'000; ++round) {
            EXPECT_EQ(host_.inconsistency(), "");
            if (viewer_) {
                EXPECT_EQ(viewer_->inconsistency(), "");
            }
            bool any = false;
            if (viewer_) {
                auto outs = viewer_->take_outputs();
                any = any || !outs.empty();
                for (auto& o : outs) on_viewer_output(o);
            }
            auto outs = host_.take_outputs();
            any = any || !outs.empty();
            for (auto& o : outs) on_host_output(o);
            if (!any) return;
        }
        ADD_FAILURE() << "the machines never went quiet";
    }

private:
    void expect_after_now(const char* who, std::optional<std::uint64_t> next) {
        if (!next || *next > now_) return;
        ADD_FAILURE() << who << " was stepped at " << now_ << " and its next deadline is still " << *next;
        stuck_ = true;
    }

    ViewerSettings base_settings(Protocol protocol) {
        ViewerSettings s;
        s.random = viewer_random_.source();
        s.options.protocol = protocol == Protocol::Ov1 ? model::ProtocolVersion::Ov1 : model::ProtocolVersion::V3;
        s.options.host = kHostAddress;
        s.options.control_port = 47800;
        const auto pub = host_key_.public_key();
        s.options.trusted_host_key = Bytes(pub.begin(), pub.end());
        s.options.width = 1440;
        s.options.height = 900;
        s.options.decoders = {"hevc", "h264"};
        return s;
    }

    FileChunkSink file_sink() {
        return [this](const wire::FileChunk& c) { return viewer_ && viewer_->send_file_message(c); };
    }

    void on_viewer_output(const ViewerOutput& o) {
        if (const auto* c = std::get_if<viewer_out::Connect>(&o)) {
            host_.accept_connection(c->connection, kViewerAddress, ConnectionOrigin{}, now_);
            viewer_->connected(c->connection);
        } else if (const auto* w = std::get_if<viewer_out::WriteControl>(&o)) {
            if (!viewer_muted_) host_.on_control_message(w->connection, w->bytes, now_);
        } else if (const auto* c = std::get_if<viewer_out::CloseControl>(&o)) {
            host_.connection_closed(c->connection, "the viewer closed the connection", now_);
        } else if (std::holds_alternative<viewer_out::OpenVideoPath>(o)) {
            viewer_->video_path_opened();
        } else if (const auto* d = std::get_if<viewer_out::SendDatagram>(&o)) {
            if (!viewer_muted_ && !viewer_datagrams_muted_) {
                to_host_.send(d->bytes, now_);
                deliver_due();
            }
        } else if (const auto* p = std::get_if<viewer_out::PasswordNeeded>(&o)) {
            // The viewer engine's derivation, run here at once.
            if (!typed_password_) return;
            if (auto prs = derive_prs(as_bytes(*typed_password_), p->salt, p->memory_kib, p->iterations))
                viewer_->own_devices_proof(*prs);
        } else if (const auto* f = std::get_if<viewer_out::File>(&o)) {
            file_queue_.on_ack(f->ack, file_sink());
            collect_file_progress();
        } else if (const auto* v = std::get_if<viewer_out::Video>(&o)) {
            frames_.push_back(v->frame);
        } else if (const auto* s = std::get_if<viewer_out::Status>(&o)) {
            statuses_.push_back(s->status);
        } else if (const auto* d = std::get_if<viewer_out::Displays>(&o)) {
            displays_ = d->displays;
        }
        collect_file_progress();
    }

    void on_host_output(HostOutput& o) {
        if (auto* w = std::get_if<host_out::WriteControl>(&o)) {
            if (!host_muted_ && viewer_) {
                viewer_heard_at_ = now_;
                viewer_->on_control_bytes(w->connection, w->bytes, now_);
            }
        } else if (auto* c = std::get_if<host_out::CloseConnection>(&o)) {
            host_events_.push_back(o);
            if (viewer_ && !viewer_->closing() && c->connection == viewer_->connection())
                viewer_->path_failed(model::CloseKind::Dropped, "the host closed the connection");
        } else if (auto* d = std::get_if<host_out::SendDatagram>(&o)) {
            if (!host_muted_) {
                to_viewer_.send(d->bytes, now_);
                deliver_due();
            }
        } else if (auto* v = std::get_if<host_out::VerifyAccount>(&o)) {
            AccountVerdict verdict;
            verdict.device = DeviceRecord{v->check.uid, std::nullopt, v->check.public_key};
            verdict.known = true;
            verdict.is_owner = owner_;
            host_.finish_account_check(v->check.conn, verdict, now_);
        } else if (auto* a = std::get_if<host_out::ApprovalRequested>(&o)) {
            host_events_.push_back(o);
            host_.finish_approval(a->request.id, ApprovalOutcome::Allowed, true, now_);
        } else if (auto* p = std::get_if<host_out::DerivePassword>(&o)) {
            auto hash = password::hash(as_text(p->password.view()), p->salt, p->cost);
            host_.password_derived(p->connection,
                                   hash ? std::optional<crypto::SecretBytes>(std::move(hash.value())) : std::nullopt,
                                   now_);
        } else if (auto* f = std::get_if<host_out::FileChunk>(&o)) {
            const wire::FileAck ack = reception_.on_chunk(f->chunk);
            std::optional<std::string> path;
            if (ack.saved_as) path = "/Downloads/" + *ack.saved_as;
            if (auto event = host_.finish_file(f->session, ack, path, now_)) file_events_.push_back(*event);
        } else {
            host_events_.push_back(o);
        }
    }

    // The host engine's datagram intake: opens with the session's seal; the first datagram gives
    // the session its direct route and tells the machine that the path is up.
    void datagram_to_host(ByteView bytes) {
        if (!viewer_ || !viewer_->welcomed()) return;
        const std::uint64_t session = viewer_->session();
        Bytes plain;
        {
            auto media = host_.media_for_engine(session, now_);
            if (!media) return;
            auto opened = media->seal.open(bytes);
            if (opened.kind != transport::OpenKind::Opened) return;
            plain.assign(opened.plaintext.begin(), opened.plaintext.end());
        }
        if (!session_) {
            session_ = session;
            host_.set_direct_route(session, DirectRoute{kViewerAddress, kViewerUdpPort}, now_);
            host_.path_up(session, "the video path is up", now_);
        }
        host_heard_at_ = now_;
        host_.on_viewer_datagram(session, plain, now_);
    }

    // What the network hands over by now, each direction in its own order.
    void deliver_due() {
        for (const auto& d : to_host_.take_due(now_)) datagram_to_host(d);
        for (const auto& d : to_viewer_.take_due(now_)) datagram_to_viewer(d);
    }

    void datagram_to_viewer(ByteView bytes) {
        if (viewer_) {
            viewer_heard_at_ = now_;
            viewer_->on_datagram(bytes, now_);
        }
    }

    void collect_file_progress() {
        for (auto& p : file_queue_.take_progress()) file_progress_.push_back(std::move(p));
    }

    SeededRandom random_;
    SeededRandom viewer_random_;
    crypto::P256PrivateKey host_key_;
    crypto::P256PrivateKey device_key_;
    HostMachine host_;
    std::unique_ptr<ViewerMachine> viewer_;
    std::uint64_t now_ = 1'000'000;
    bool stuck_ = false;
    std::uint64_t viewer_heard_at_ = 0;
    std::uint64_t host_heard_at_ = 0;

    LossyNetwork to_viewer_{7};
    LossyNetwork to_host_{11};
    bool host_muted_ = false;
    bool viewer_muted_ = false;
    bool viewer_datagrams_muted_ = false;

    std::optional<std::string> typed_password_;
    bool owner_ = false;

    std::optional<std::uint64_t> session_;

    MemoryFiles files_;
    ViewerFileQueue file_queue_{files_};
    FileReceptionDouble reception_;

    std::vector<DeliveredFrame> frames_;
    std::vector<model::FileProgress> file_progress_;
    std::vector<HostOutput> host_events_;
    std::vector<model::HostEvent> file_events_;
    std::vector<ViewerStatus> statuses_;
    std::vector<model::DisplayInfo> displays_;
};

}  // namespace orbenvaile::session::testing
