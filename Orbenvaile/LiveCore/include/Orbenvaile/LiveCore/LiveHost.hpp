// The host side of the facade: starts the one host engine (port 47800, else one the system picks),
// turns its events into state, engine calls, application events and log lines, and runs the
// clipboard watch while hosting. Each admitted viewer gets a stream of this screen; the one allowed
// to control reaches the control service, which also moves the curtain. Main executor only, except the listener, which the engine calls
// on its delivery thread: a call's audio and camera pictures are handed on there, everything else
// moves to the main executor first.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Orbenvaile/LiveCore/ClipboardWatch.hpp"
#include "Orbenvaile/LiveCore/ControlService.hpp"
#include "Orbenvaile/LiveCore/HostEngineApi.hpp"
#include "Orbenvaile/LiveCore/HostMedia.hpp"
#include "Orbenvaile/model/Core.hpp"
#include "dispatch/Executor.hpp"
#include "dispatch/WeakOwner.hpp"

namespace Orbenvaile::live {

// One of this application's windows, as the window registry knows it.
struct AppWindow {
    std::uint64_t number = 0;  // the X window id; 0 while it has none
    int level = 0;
    bool panel = false;
    bool ignoresMouse = false;
    std::string identifier;
    bool visible = false;
};

class LiveHost {
public:
    static constexpr const char* unreachable = "This Mac cannot be reached: Orbenvaile could not open its network port.";
    static constexpr const char* firstControlAddress = "0.0.0.0:47800";
    static constexpr const char* fallbackControlAddress = "0.0.0.0:0";
    static constexpr const char* relayMissing =
        "The relay is not configured in this build: only Macs on the same local network can reach this Mac.";
    static constexpr const char* stoppedByPerson = stoppedByPersonReason.data();

    struct Config {
        std::string relayHost;
        std::uint16_t relayPort = 0;
        std::optional<std::string> relayPublicKey;
        std::optional<std::string> build;
    };

    struct Deps {
        dispatch::Executor& main;
        const dispatch::Clock& clock;
        HostEngineFactory& engines;
        platform::Pasteboard& pasteboard;
        CallSide& calls;
        AccountEngineApi* account = nullptr;  // none until the account engine exists
        std::function<void(const std::string&)> log = {};
        std::function<void(CoreEvent)> emit = {};
        std::function<std::vector<DisplayInfo>()> displays = {};
        std::function<std::optional<std::string>()> downloadFolder = {};
        std::function<std::uint32_t()> mainDisplay = {};
        // The annotation overlay: a piece to show on a display, and closing it.
        std::function<void(const HostEvent::draw&, std::uint32_t display)> draw = {};
        std::function<void()> closeOverlay = {};
        // What the viewer side sends copied text to (Macs this one views).
        std::function<void(const std::string&)> sendToViewedMacs = {};
        // Whether the own-devices and the curtain password are set; reads the secret store, so it
        // runs on `worker`.
        std::function<std::pair<bool, bool>()> passwordFlags = {};
        dispatch::Executor* worker = nullptr;
        std::function<void(const std::string& name)> playSound = {};
        PasswordStore* passwords = nullptr;
        // Capture and encoding of this screen; none: viewers see nothing.
        HostMedia* media = nullptr;
        // The control service, held weakly: it may be gone.
        std::weak_ptr<ControlService> control = {};
        // This application's windows in its own order.
        std::function<std::vector<AppWindow>()> appWindows = {};
        // How the People list names an account (by its id), for the words only; none: not known.
        std::function<std::optional<std::string>(const std::string& uid)> teamName = {};
    };

    // A viewer of this screen, as far as the host side needs it.
    struct HostedViewer {
        std::uint64_t session = 0;
        bool isOwner = false;
        bool isCall = false;
        bool sharesClipboard = false;
        std::optional<std::uint32_t> captureDisplay;  // the display its capture shows
        // What the engine said when it became ready, and the name shown for it.
        ViewerInfo info = {};
        std::string name = {};
        // The window size the viewer gave last, since it came; none: still the one in `info`.
        std::optional<std::pair<std::int64_t, std::int64_t>> bound = {};
        bool mayControl = false;
        // The running capture and pipeline, and their delayed start.
        std::shared_ptr<HostStream> stream = {};
        std::shared_ptr<dispatch::Timer> streamStart = {};
        // Control: none, opening or open; input held until it is open.
        bool controlOpen = false;
        bool controlOpening = false;
        std::deque<InputEvent> pendingInput = {};
        // Tells a viewer apart from a later one of the same session.
        std::uint64_t serial = 0;
        // When its capture was last started again after a stop of its own, and how many such
        // stops came each within `quickStop` of the one before.
        std::optional<dispatch::Micros> recapturedAt = {};
        int quickStops = 0;
        // The last "streaming display" line of its stream; none until the stream's start or move
        // has gone through.
        std::optional<std::string> streamingLogged = {};
    };

    LiveHost(Deps deps, Config config);
    ~LiveHost();
    LiveHost(const LiveHost&) = delete;
    LiveHost& operator=(const LiveHost&) = delete;

    // The facade's settings the host side reads.
    bool hasIdentity = true;
    std::optional<std::string> accountUid;
    bool unattended = false;
    bool allowsBrowsers = false;
    bool canControl = false;
    std::uint32_t shareDisplay = 0;  // 0: the main display
    // The frame rate of this screen shared in a call, as the settings give it.
    double shareFramesPerSecond = ShareSettings{}.framesPerSecond;
    bool canCurtain = false;
    bool curtainUp = false;  // as the control service last showed it
    // Gives the running engine the settings above that decide who may connect and control.
    void applyPolicy();

    void startHosting();
    void stopHosting();
    bool hosting() const { return static_cast<bool>(engine_); }

    // The options of one start attempt.
    HostOptions options(const std::string& controlAddress) const;

    // Connection requests: the prompt of a request, the person's answer, the always-allowed list
    // and the password flags, and ending a watcher.
    IncomingCall prompt(const ApprovalRequest& request) const;
    // How the People list names the account `uid`; none: not in the last directory read.
    std::optional<std::string> teamNameOf(const std::string& uid) const;
    void presentApproval(const ApprovalRequest& request);
    void respondToApproval(const std::string& id, ConsentAnswer answer, bool remember,
                           std::function<void()> done = {});
    void reloadAllowedPeople(std::function<void()> done = {});
    // Forgets an always-allowed device in the account engine's store; throws when the store
    // fails. Without an account engine there is nothing to forget.
    void removeAllowedClient(const std::string& deviceId);
    void hostingWatcherAction(const std::string& id);
    // Closes every viewer session of this Mac, in session order; nothing while not hosting.
    void closeAllViewers(const std::string& reason);

    // Passwords and guest codes: the store's work runs on the worker, the answer comes back on the
    // main executor. A failure arrives as the user's sentence.
    static constexpr const char* notOpen = "This Mac is not open to connections right now.";
    static constexpr const char* noSecretStore = "There is no secret store.";
    using Done = std::function<void(std::optional<CoreError>)>;
    void setOwnDevicesPassword(const std::string& password, Done done);
    void setCurtainPassword(const std::string& password, Done done);
    void curtainPasswordMatches(const std::string& password, std::function<void(bool)> done);
    void curtainPasswordIsSet(std::function<void(bool)> done);
    // Throws CoreError when not hosting.
    std::string newGuestCode();

    // The dispatch on the main executor.
    void handle(const HostEventCase& event);

    // The listener the engine gets (also for tests that play the engine's thread).
    std::shared_ptr<HostListener> listener() const;

    // The call side sets the running call's player and sessions; the player takes
    // (stream, seq, payload) on the engine's delivery thread.
    using Player = std::function<void(int stream, std::uint16_t seq, const std::vector<std::uint8_t>& payload)>;
    void setCallAudio(Player player, std::vector<std::uint64_t> callSessions);

    std::map<std::uint64_t, HostedViewer> hosted;
    std::map<std::uint64_t, ApprovalRequest> approvals;
    std::map<std::uint64_t, std::vector<std::string>> codecsBySession;
    HostingSnapshot snapshot;

    ClipboardWatch& clipboard() { return clipboard_; }
    const std::shared_ptr<HostEngine>& engine() const { return engine_; }

    // The display a viewer's drawing goes on: the one its capture shows, else the shared one,
    // else the main one.
    std::uint32_t drawingDisplay(std::uint64_t session) const;
    // Where text copied here goes.
    void offerClipboard(const std::string& text);
    // The snapshot is sent each time it is rebuilt, with the watchers of `hosted`.
    void publish();

    // Streaming this screen. A ready viewer's stream starts 0.3 s later at 60 frames a second.
    static constexpr dispatch::Micros streamDelay = 300'000;
    static constexpr int framesPerSecond = 60;
    static constexpr const char* needsScreenRecording =
        "Orbenvaile needs Screen Recording permission to show this screen: System Settings > Privacy & Security > "
        "Screen Recording.";
    void viewerReady(const ViewerInfo& info);
    // After every read of the directory: each viewer's card takes the name a viewer arriving now
    // would get, and the snapshot goes out again when one changed. A call's viewers are the call
    // side's to name.
    void directoryRead();
    void viewerClosed(std::uint64_t session, const std::string& reason);
    // Also for the call side, with a hosted viewer it added itself.
    void startStreaming(std::uint64_t session, int fps);
    void stopStreaming(HostedViewer& viewer);
    void resize(const HostEvent::resize& event);
    void codecsChanged(const HostEvent::codecs& event);
    // A capture that stopped by itself (its display went away) is started again on the display
    // the viewer asked for, the one the settings name, or the main one, sized as a fresh start
    // there; one that keeps stopping at once is let go after `maxQuickStops`. One the person ended
    // from the desktop is never started again. Where the picture cannot go on, a share in a call
    // stops and a viewer's session ends, each told why.
    static constexpr dispatch::Micros quickStop = 10'000'000;
    static constexpr int maxQuickStops = 3;
    // Compares the windows left out of capture, then publishes.
    void refreshHosting();
    // The windows every capture leaves out now.
    std::vector<std::uint32_t> excludedWindows() const;

    // Remote control and the curtain.
    static constexpr std::size_t maxPendingInput = 256;
    static constexpr const char* controlNotStarted = "Orbenvaile's control of this Mac has not started";
    static constexpr const char* curtainNotYours = "only one of your own Macs in control can move the curtain";
    static constexpr const char* curtainNeedsPermission =
        "Orbenvaile on that Mac cannot raise the curtain now: it needs the Accessibility permission there";
    static constexpr const char* curtainNeedsPassword = "set a curtain password at that Mac first";
    void handleHostInput(std::uint64_t session, const InputEvent& event);
    void endControl(HostedViewer& viewer);
    void setMayControl(const std::string& watcher, bool allowed);
    void takeBackControl();
    // While held, every viewer's input is dropped, not queued, and what it held down is let go.
    void holdRemoteInput(bool held);
    bool remoteInputHeld() const { return inputHeld_; }
    // Lets go of every key and button the viewers' input holds down; their input still flows.
    void releaseRemoteHeld();
    // The control service changed: whether it may post events, and whether the curtain can rise.
    void helperChanged(bool canControl, bool canCurtain);
    void handleCurtainRequest(std::uint64_t session, bool up);
    void answerCurtain(std::uint64_t session, bool up, std::optional<std::string> refusal);
    // Our windows that capture must leave out: drawing overlays, status panels, camera bubbles and
    // the curtain's covers.
    std::vector<std::uint32_t> appWindowNumbers() const;

    class Relay;

private:
    bool inputHeld_ = false;
    // The captures read it on their own threads.
    struct WindowBox {
        std::mutex lock;
        std::vector<std::uint32_t> ids;
    };
    static std::optional<std::uint64_t> parseNumber(std::string_view text);
    // A relay host and its key are named: hosts outside this network can reach this one.
    bool relayConfigured() const;
    // The cases of the dispatch that take more than a line.
    void approvalRequested(const ApprovalRequest& request);
    void approvalResolved(std::uint64_t id, ApprovalOutcome outcome);
    void verifyAccount(const AccountCheck& check);
    void registerDevice(const DeviceRecord& device);
    void clipboardFromViewer(std::uint64_t session, const std::string& text);
    OrbenvaileMedia::CaptureDisplay streamDisplay(const HostedViewer& viewer,
                                                  const std::vector<OrbenvaileMedia::CaptureDisplay>& displays) const;
    void openControl(std::uint64_t session, std::uint64_t serial, std::uint32_t display);
    // "streaming display 11 1280x720 h264 to 5"
    static std::string streamingLine(std::uint32_t display, OrbenvaileMedia::VideoSize size,
                                     OrbenvaileMedia::VideoCodec codec, std::uint64_t session);
    // A new size sent (the display's mode changed, the viewer's size did): logged when it is not
    // what the stream's last line says. Before the start has gone through, its own line says it.
    void streamedAt(std::uint64_t session, std::uint64_t serial, std::uint32_t display,
                    OrbenvaileMedia::VideoSize size, OrbenvaileMedia::VideoCodec codec);
    // Starting a capture again, by itself or moved (LiveHostRecapture.cpp).
    void captureStopped(std::uint64_t session, std::uint64_t serial, const std::weak_ptr<HostStream>& stream,
                        const OrbenvaileMedia::StreamStop& stop);
    void recapture(HostedViewer& viewer);
    // A start's answer: logged; where it failed, the picture is lost as `loss` says, or as the
    // person's stop where they refused to share.
    void captureStarted(std::uint64_t session, std::uint64_t serial, const std::weak_ptr<HostStream>& stream,
                        const std::optional<CaptureStartFailure>& failure, CaptureLoss loss);
    // What a start of `viewer`'s running capture calls back, for captureStarted on the main executor.
    std::function<void(std::optional<CaptureStartFailure>)> onCaptureStarted(const HostedViewer& viewer,
                                                                             CaptureLoss loss);
    void captureLost(HostedViewer& viewer, CaptureLoss loss);
    // The capture size of a fresh start on `display`: the smaller of display and the viewer's last
    // bound, each way, fitted for the codec.
    static OrbenvaileMedia::VideoSize streamSize(const HostedViewer& viewer,
                                                 const OrbenvaileMedia::CaptureDisplay& display,
                                                 OrbenvaileMedia::VideoCodec codec);
    // The viewer's last bound, which the capture's size follows when the display's mode changes
    // as a fresh start would, so that no picture is larger than the display; none where the
    // viewer gave no size (the display's own, whatever its mode).
    static std::optional<OrbenvaileMedia::VideoSize> streamBound(const HostedViewer& viewer);
    void tellOwnViewersCurtain(bool up);
    void setCurtainFor(std::uint64_t session, bool up);
    HostedViewer* find(std::uint64_t session, std::uint64_t serial);
    // The name shown for a viewer, from the last read of the directory.
    std::string nameOf(const ViewerInfo& info) const;
    void log(const std::string& line) const;
    // Runs `work` on the worker (inline without one) and `then` on the main executor, while alive.
    void offMain(std::function<void()> work, std::function<void()> then);

    Deps deps_;
    Config config_;
    dispatch::WeakOwner owner_;  // before relay_, which watches it
    std::shared_ptr<Relay> relay_;
    std::shared_ptr<HostEngine> engine_;
    ClipboardWatch clipboard_;
    std::shared_ptr<WindowBox> overlayWindows_ = std::make_shared<WindowBox>();
    std::uint64_t serials_ = 0;
};

}  // namespace Orbenvaile::live
