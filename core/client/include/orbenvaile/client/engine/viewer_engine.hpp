// The viewer engine: the core object that watches and controls one host. `connect` checks the
// options, makes the viewer machine and the engine's two delivery threads, and starts the
// engine's one session task on the engine runtime; it never waits on the network. Every
// operation locks the engine's state, takes one step of the machine, releases the lock and wakes
// the task, which carries out what the step queued. Requests that the current connection does
// not take (before the host's welcome, a feature the host did not grant) are dropped silently.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "orbenvaile/client/engine/callbacks.hpp"
#include "orbenvaile/client/io/delivery_thread.hpp"
#include "orbenvaile/client/rt/join_handle.hpp"
#include "orbenvaile/model/records.hpp"
#include "orbenvaile/model/result.hpp"

namespace orbenvaile::client::engine {

struct ViewerShared;

class ViewerEngine {
public:
    // Fails with `InvalidArgument`: "the host's key is required (D9)" before anything else, then
    // "an account needs its key". Throws `std::runtime_error` for what is no error of the caller's
    // (the runtime or a delivery thread that cannot start).
    static Result<std::shared_ptr<ViewerEngine>, model::EngineError> connect(model::ViewerOptions options,
                                                                            std::shared_ptr<Signer> identity,
                                                                            std::shared_ptr<ViewerListener> listener,
                                                                            std::shared_ptr<MediaSink> media);
    // Stops the session as `stop` does; the task ends by itself and still reports `Closed`.
    ~ViewerEngine();
    ViewerEngine(const ViewerEngine&) = delete;
    ViewerEngine& operator=(const ViewerEngine&) = delete;

    // ---- Sent to the host ----
    void resize(std::int64_t width, std::int64_t height);
    void send_input(model::InputEvent event);
    void send_clipboard(std::string text);
    void send_draw(model::DrawPiece piece);
    void set_audio_state(model::AudioState state);
    void send_audio(ByteView payload);
    void set_video_paused(bool paused);
    void set_watches_load(bool on);
    void share(model::ShareInfo share);
    void call_add(std::string uid, std::string name);
    void set_curtain(bool up);
    void set_camera(bool on);
    void submit_camera(ByteView frame, bool is_keyframe);
    bool sends_camera();
    void request_keyframe();
    void frame_undecodable();
    // Queues a file or a folder (sent as one archive) and returns its tag; progress follows as
    // `File` events.
    Result<std::uint64_t, model::EngineError> send_file(std::string path);
    // Gives a queued file up; an unknown tag does nothing.
    void cancel_file(std::uint64_t tag);

    // ---- Reading ----
    model::ViewerStats stats();

    // ---- The own-devices password ----
    void provide_password(std::string password);
    void cancel_password();

    // ---- Lifecycle ----
    void stop();
    void stop_ringing(bool answered_elsewhere);
    void wake();
    // Where the host is reached from the next attempt on, as its directory entry now says (a host
    // that restarted may listen on another port). The attempt under way and the time of a pending
    // retry stay as they are; an empty host or port 0 changes nothing.
    void set_host(std::string host, std::uint16_t control_port);

    // The session task, for tests that wait for its end.
    rt::JoinHandle<void>& task_for_testing() { return task_; }
    // Makes the task fail at its next turn, as an unexpected error would.
    void fail_task_for_testing(std::string reason);
    // Moves the engine clock on by `us`, as if that time had passed: the waits it holds run out.
    void skip_clock_for_testing(std::uint64_t us);

private:
    ViewerEngine() = default;

    template <class Step>
    void step(Step&& step);

    std::shared_ptr<ViewerShared> shared_;
    rt::JoinHandle<void> task_;
    // Joined as the engine goes, once the stopped session task has closed their queues.
    io::DeliveryThread events_thread_;
    io::DeliveryThread media_thread_;
};

}  // namespace orbenvaile::client::engine
