// What a viewer engine's operations and its session task share: the machine of the current
// connection attempt and the engine's own fields behind one mutex, the task's wake-up, and the
// engine clock's start. The steps here run with the mutex held.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orbenvaile/client/io/runtime.hpp"
#include "orbenvaile/client/rt/notifier.hpp"
#include "orbenvaile/crypto/crypto.hpp"
#include "orbenvaile/model/records.hpp"
#include "orbenvaile/session/viewer_file_queue.hpp"
#include "orbenvaile/session/viewer_machine.hpp"

namespace orbenvaile::client::engine {

inline constexpr std::uint64_t kRetryAfterUs = 2'000'000;
inline constexpr std::uint64_t kRingRetryUs = 1'000'000;
inline constexpr std::uint64_t kRingWindowUs = 30'000'001;
inline constexpr std::uint64_t kUndecodableWindowUs = 300'000;
inline constexpr std::uint32_t kTriesBeforeFirstStream = 3;

// The host's request for the own-devices password, and the attempt it came in.
struct AccessRequest {
    Bytes salt;
    std::uint32_t memory_kib = 0;
    std::uint32_t iterations = 0;
    std::uint64_t attempt = 0;
};

struct PasswordPrompt {
    enum class Kind { None, Live, Waiting };
    Kind kind = Kind::None;
    AccessRequest offer;  // Live
};

// The engine's own fields that start afresh with every connection attempt.
struct AttemptFields {
    std::optional<std::uint64_t> last_keyframe_request_us;  // frame_undecodable's window
    bool load_watched = false;
    bool video_paused = false;
    std::uint16_t audio_sequence = 0;
    std::uint16_t camera_sequence = 0;
    std::uint16_t camera_frame_id = 0;
};

// Files read from disk for sending; a folder's archive goes with its temporary folder.
class DiskFiles final : public session::FileOpener {
public:
    Result<std::unique_ptr<session::FileSource>, std::string> open(const std::string& path) override;
    void discard_archive(const std::string& path) override;
};

struct ViewerShared {
    explicit ViewerShared(session::ViewerSettings settings) : config(std::move(settings)) {}

    std::mutex mutex;
    // Guarded by `mutex`:
    std::unique_ptr<session::ViewerMachine> machine;
    // The machine a new attempt replaced, kept until the outputs taken from it have been handled.
    std::unique_ptr<session::ViewerMachine> retired;
    session::ViewerSettings config;  // every attempt's machine starts from a copy
    std::uint64_t attempt = 0;
    std::uint32_t failures = 0;
    bool was_up = false;
    bool up = false;
    bool identity_retried = false;
    bool password_cancelled = false;
    bool stopped = false;
    bool ended = false;
    bool camera_on = false;
    std::optional<std::uint64_t> retry_at;
    std::uint64_t attempt_started = 0;
    // When the relay first said it did not know the host since the last stream.
    std::optional<std::uint64_t> host_unknown_since;
    std::vector<model::ViewerEvent> pending_events;
    std::vector<AccessRequest> derive_jobs;
    std::optional<crypto::SecretBytes> password;  // wiped when replaced or let go
    PasswordPrompt prompt;
    std::string codec = "hevc";
    std::uint64_t frames_dropped_for_platform = 0;
    bool video_waits_for_keyframe = false;
    AttemptFields per_attempt;
    std::optional<std::string> failure_for_testing;  // the task fails with it at its next turn
    DiskFiles disk_files;
    session::ViewerFileQueue outgoing_files{disk_files};  // kept across attempts

    const io::Instant base = std::chrono::steady_clock::now();
    std::atomic<std::uint64_t> skipped_us{0};  // tests move the clock on

    // The task's wake-up: one pending signal, given after the mutex is released. `poke` also
    // carries the task's other sources (its messages, the datagram socket and its timer); `woken`
    // tells this one apart.
    std::atomic<bool> woken{false};
    const std::shared_ptr<rt::Notifier> poke = std::make_shared<rt::Notifier>();
    void signal() {
        woken = true;
        poke->notify();
    }

    std::uint64_t now_us() const { return io::now_us(base) + skipped_us.load(); }
    // The instant of engine time 0, for the task's timer.
    io::Instant clock_base() const { return base - std::chrono::microseconds(skipped_us.load()); }

    // ---- Steps, with `mutex` held ----

    bool is_ov1() const { return config.options.protocol == model::ProtocolVersion::Ov1; }
    bool is_account() const {
        return std::holds_alternative<model::ViewerCredential::Account>(config.options.credential.value);
    }
    // A fresh machine from the kept options replaces the current one and is started.
    void start_attempt(std::uint64_t now);
    // What follows the machine's close: `after_close` decides, this carries it out.
    void handle_close(model::CloseKind kind, const std::string& reason, std::uint64_t now);
    // Ends the session for good with "stopped"; a second stop changes nothing.
    void stop(std::uint64_t now);
    // The session has ended for good: `Closed` with the reason follows the queued events.
    void end(model::CloseKind kind, const std::string& reason);
    void forget_password() { password.reset(); }
    std::string password_needed_reason() const;
    // The machine's close when it is not closed already.
    void close_machine(model::CloseKind kind, const std::string& reason, std::uint64_t now);
    // Hands the file queue's chunks to `m`, the current machine unless said otherwise.
    session::FileChunkSink file_sink() { return file_sink(*machine); }
    static session::FileChunkSink file_sink(session::ViewerMachine& m) {
        return [&m](const wire::FileChunk& chunk) { return m.send_file_message(chunk); };
    }
    // The file queue's progress reports become events.
    void report_files();
};

}  // namespace orbenvaile::client::engine
