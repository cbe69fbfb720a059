// The host engine: the core object that shares this Mac. `start` binds the control listener and
// the direct UDP socket and starts the engine's one task on the engine runtime; every operation
// locks the engine's state, takes one step of the host machine, releases the lock and wakes the
// task, which carries out what the step queued. Nothing is sent, awaited or called back while the
// lock is held, except the signer, which the machine asks for the handshake's signature inside
// its step.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orbenvaile/client/engine/callbacks.hpp"
#include "orbenvaile/client/io/delivery_thread.hpp"
#include "orbenvaile/client/rt/join_handle.hpp"
#include "orbenvaile/model/records.hpp"
#include "orbenvaile/model/result.hpp"

namespace orbenvaile::client::engine {

struct HostShared;

class HostEngine {
public:
    // Fails with `EngineError`: "not an address: ..." and "the relay key is 32 bytes"
    // (InvalidArgument); the system's text for sockets that cannot be had, and "the engine's
    // runtime starts: ..." or "a delivery thread starts: ..." when the system refuses a thread
    // (Io); the own-devices password record's errors (Platform).
    static Result<std::shared_ptr<HostEngine>, model::EngineError> start(model::HostOptions options,
                                                                        std::shared_ptr<Signer> identity,
                                                                        std::shared_ptr<SecretStore> secrets,
                                                                        std::shared_ptr<HostListener> listener);
    ~HostEngine();
    HostEngine(const HostEngine&) = delete;
    HostEngine& operator=(const HostEngine&) = delete;

    // ---- Lifecycle ----
    void stop();
    void suspend();
    void wake();

    // ---- Admission and policy ----
    void account_verified(std::uint64_t conn, model::AccountVerdict verdict);
    void account_refused(std::uint64_t conn, model::AccountRefusal refusal);
    void approve(std::uint64_t id, bool allow_control);
    void deny(std::uint64_t id);
    // A ring into a running call that this side took but could not reach: denied, telling the
    // caller that the person could not connect.
    void deny_unreached(std::uint64_t id);
    void set_policy(model::HostPolicy policy);
    void set_guest_code(std::optional<std::string> code);
    void set_invitations(std::vector<Bytes> invitations);
    void set_can_prompt(bool on);
    void set_do_not_disturb(bool on);
    void revoke_device(std::string device_id);
    void set_account_uid(std::optional<std::string> uid);
    Status<model::EngineError> reload_password();
    bool ring_answered_elsewhere(std::uint64_t id);

    // ---- Sessions ----
    void close_viewer(std::uint64_t session, std::string reason);
    void set_view_only(std::uint64_t session, bool on);
    void note_pointer_moved_at_host(std::uint64_t session);
    void ask_for_screen(std::uint64_t session);
    void set_sharing(std::uint64_t session, bool on);
    void send_curtain_state(std::uint64_t session, bool up, std::optional<std::string> refusal);
    void send_stream(std::uint64_t session, model::StreamInfo stream);
    void set_audio(std::uint64_t session, model::AudioState state);
    void set_camera(std::uint64_t session, bool on);
    void set_call_name(std::uint64_t session, std::string name);
    void share_clipboard(std::string text);
    void set_clipboard_sharing(model::ClipboardSharing sharing);
    void set_displays(std::vector<model::DisplayInfo> displays);
    void submit_load(model::LoadInfo load);

    // ---- Queries ----
    std::uint16_t control_port() const { return control_port_; }
    std::uint16_t udp_port() const { return udp_port_; }
    std::vector<model::ViewerInfo> viewers();
    std::optional<model::HostViewerStats> stats(std::uint64_t session);
    std::optional<model::DisplaySize> requested_size(std::uint64_t session);
    bool is_view_only(std::uint64_t session);
    std::optional<std::uint64_t> controlling_session();

    // ---- Media submission ----
    model::FrameDecision frame_decision(std::uint64_t session, bool idle);
    std::optional<std::uint32_t> submit_video(std::uint64_t session, ByteView frame, bool is_keyframe);
    void submit_audio(std::uint64_t session, ByteView payload, std::uint8_t stream);
    void submit_camera(std::uint64_t session, ByteView frame, bool is_keyframe);

    // The engine's task, for tests that wait for its end.
    rt::JoinHandle<void>& task_for_testing() { return task_; }
    // Makes the task fail at its next turn, as an unexpected error would.
    void fail_task_for_testing(std::string reason);
    // Moves the engine's clock ahead, as if that much time had passed without anything arriving.
    void skip_clock_for_testing(std::uint64_t us);

private:
    HostEngine() = default;

    // Locks, runs `step` with the engine time, releases, wakes the task; gives back what it gives.
    template <class Step>
    auto step(Step&& step);
    // Locks and reads; wakes nothing.
    template <class Read>
    auto read(Read&& read);

    std::shared_ptr<HostShared> shared_;
    std::shared_ptr<SecretStore> secrets_;
    std::uint16_t control_port_ = 0;
    std::uint16_t udp_port_ = 0;
    bool calls_only_ = false;
    rt::JoinHandle<void> task_;
    // Joined as the engine goes, once the stopped task has closed its queue.
    io::DeliveryThread events_thread_;
};

}  // namespace orbenvaile::client::engine
