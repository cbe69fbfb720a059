// The viewer side of the facade: opens the screen of one of the account's Macs (or a team member's
// Mac from the people list) as a viewing session, wires its media to a canvas and the canvas's
// input back to the engine, turns the engine's events into the session's snapshot, log lines and
// application events, and carries the person's requests (control, curtain, drawing, password,
// files) to the engine. Main executor only, except the relay, which the engine calls on its event
// thread and which moves every event to the main executor first.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Orbenvaile/LiveCore/AccountCredential.hpp"
#include "Orbenvaile/LiveCore/AccountService.hpp"
#include "Orbenvaile/LiveCore/ViewerEngineApi.hpp"
#include "Orbenvaile/model/Core.hpp"
#include "dispatch/Executor.hpp"
#include "dispatch/WeakOwner.hpp"

namespace Orbenvaile::live {

class ViewerRelay;

// One viewing session (or one of the call side's links).
struct LiveViewer {
    std::string id;
    std::string personID;
    bool isCall = false;
    ViewerSession snapshot;
    std::shared_ptr<ViewerEngineApi> engine;
    std::unique_ptr<ViewerMedia> media;
    std::shared_ptr<ViewerCanvasApi> canvas;  // none without a video view
    std::shared_ptr<ViewerRelay> relay;
    bool isStreaming = false;
    bool everStreamed = false;
    bool hasPicture = false;
    // The engine ended the session; its window stays, saying why, until the person closes it.
    bool ended = false;
    // Where its engine reaches the host, for a session opened from the directory; port 0 for a
    // call's link, whose address the call side gave.
    std::string hostAddress;
    std::uint16_t hostPort = 0;
    std::optional<OrbenvaileEngine::ControlStatus> controlStatus;
    // Until the other side lets this request in (or asks for a password), it is given up at
    // `answerBy` (the main clock's time); `approvalAsked`: its host put it to the person there.
    dispatch::Timer answerTimer;
    dispatch::Micros answerBy = 0;
    bool approvalAsked = false;
    // A curtain request the host has not answered yet: its window says so when the time is up.
    dispatch::Timer curtainAnswer;
};

class LiveViewing {
public:
    static constexpr const char* notOnline = "That Mac is not online.";
    static constexpr const char* connecting = "Connecting…";
    static constexpr const char* curtainOwnOnly = "The curtain is only for your own Macs.";
    static constexpr const char* curtainNeedsControl = "The curtain needs control of that Mac.";
    // Whatever the host does with a curtain request, the window says why nothing moved.
    static constexpr dispatch::Micros curtainAnswerTime = 10'000'000;
    static constexpr const char* curtainNoAnswer = "The curtain did not move: no answer from that Mac in 10 s";
    static constexpr const char* otherInControl = "Someone else controls it right now.";
    static constexpr const char* checkingPassword = "Checking the password…";
    // The directory is read again when its last read is this old.
    static constexpr std::int64_t directoryMaxAgeMs = 10'000;
    static constexpr dispatch::Micros fileBannerTime = 4'000'000;
    // A request waits for the other side to let it in as long as a placed call rings, and past
    // the time the host gives its person to answer by the time its own refusal needs to arrive.
    static constexpr dispatch::Micros answerTime = 35'000'000;
    static constexpr dispatch::Micros refusalTime = 5'000'000;
    // The most of a host's answer time that is believed.
    static constexpr std::int64_t longestApprovalSeconds = 300;
    static constexpr const char* noAnswer = "no answer from that Mac in 35 s";
    static constexpr const char* nobodyAnswered = "nobody at the host answered";

    struct Config {
        std::string relayHost;
        std::uint16_t relayPort = 0;
        std::optional<OrbenvaileEngine::Data> relayPublicKey;
        std::optional<std::string> build;
        // Test switches: a host on this machine, or a fixed host to view.
        bool loopbackHost = false;
        bool loopbackView = false;
    };

    // What a call link needs of the call side; unset ones do nothing.
    struct CallHooks {
        std::function<bool()> callRunning;
        std::function<void(const std::string& personID)> setSharer;
        // A share this Mac showed stopped: the call no longer names that person as its sharer.
        std::function<void(const std::string& personID)> sharerStopped;
        std::function<void()> publishCall;
        std::function<void(const LiveViewer&)> linkUpdated;
        std::function<void(const LiveViewer&, CloseKind kind, const std::string& reason)> linkClosed;
        std::function<void(const LiveViewer&, bool streaming)> linkStreaming;
        std::function<void(const std::string& peer)> refreshLinkCameras;
        std::function<void(const std::string& key, bool on, const std::string& name)> remoteCameraChanged;
        // Any thread.
        std::function<void(const std::string& key, const OrbenvaileEngine::Data& frame, bool isKeyframe)>
            receiveCameraFrame;
    };

    struct Deps {
        dispatch::Executor& main;
        const dispatch::Clock& clock;
        ViewerEngineFactory& engines;
        ViewerScreens& screens;
        std::function<void(const std::string&)> log = {};
        std::function<void(CoreEvent)> emit = {};
        // The directory: when it was last read (wall ms), reading it again, and its entries.
        std::function<std::optional<std::int64_t>()> directoryReadAt = {};
        std::function<void(std::function<void()> done)> refreshDirectory = {};
        std::function<std::optional<MacRecord>(const std::string& id)> findMac = {};
        std::function<std::optional<Person>(const std::string& id)> findPerson = {};
        std::function<std::optional<std::string>()> signedInUid = {};
        // The account credential for a connection to that Mac; none when nobody is signed in.
        std::function<void(const MacRecord&, std::function<void(std::optional<ViewerCredential>)>)> credential = {};
        // A viewed Mac's copied text onto this computer's clipboard, never offered back.
        std::function<void(const std::string&)> takeClipboard = {};
        CallHooks calls = {};
    };

    LiveViewing(Deps deps, Config config);
    ~LiveViewing();
    LiveViewing(const LiveViewing&) = delete;
    LiveViewing& operator=(const LiveViewing&) = delete;

    // The entries of the application model's jobs; a failure arrives as the user's sentence.
    using Done = std::function<void(std::optional<CoreError>)>;
    void viewMac(const std::string& id, Done done);
    void cancelScreenRequest();
    void stopViewing(const std::string& id);
    void endViewer(const std::string& id);

    // One session the call side opens: a call link (its camera pictures go to the call side) or a
    // participant's shared screen. Throws the CoreError the engine's failure is worded as.
    struct LinkRequest {
        std::string id;
        std::string personID;
        std::string name;
        bool isCall = true;
        OrbenvaileEngine::ViewerOptions options;
        std::string logSuffix;
    };
    std::shared_ptr<ViewerEngineApi> openLink(const LinkRequest& link);
    // The call side's hooks, once the call side exists.
    void setCallHooks(CallHooks hooks) { deps_.calls = std::move(hooks); }

    void setViewerMode(const std::string& id, bool control);
    // Throws CoreError when the curtain cannot be asked for.
    void setCurtainForViewer(const std::string& id, bool up);
    void setDrawing(const std::string& id, bool on);
    void submitViewerPassword(const std::string& id, const std::optional<std::string>& password);
    void sendViewerFiles(const std::string& id, const std::vector<std::string>& paths);

    // Text copied here, for the viewed Macs of this account that stream.
    void offerClipboard(const std::string& text);
    // Ends every session (sign-out, quitting).
    void endAll();
    // The directory was read again: every session waiting to try again takes the address it now
    // gives, so the next try goes where the host listens now.
    void directoryRead();

    // Events on the main executor; an id that is not viewed drops the event.
    void handleViewerEvent(const OrbenvaileEngine::ViewerEvent& event, const std::string& id);
    // (Re)sets the canvas's input callbacks from the session's state.
    void wireViewerInput(LiveViewer& viewer);

    // The main screen's size in whole pixels (points times its scale), none without a main screen:
    // the size every session, a call's too, tells its host.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> screenPixels() const;
    // The options a new session asks for.
    OrbenvaileEngine::ViewerOptions options(const MacRecord& mac, const ViewerCredential& credential, bool own) const;

    // The camera callback of a call link's sink: each frame goes to the call side under
    // "link|<peer>|<source>"; nothing once the viewer side is gone. Any thread.
    std::function<void(const OrbenvaileEngine::CameraFrame&)> onLinkCameraFrame(const std::string& peer) const;

    // The input conversions.
    static OrbenvaileEngine::InputEvent coreInput(const OrbenvaileMedia::InputEvent& event);
    static OrbenvaileEngine::DrawPiece corePiece(const OrbenvaileMedia::DrawPiece& piece);

    std::map<std::string, std::unique_ptr<LiveViewer>> viewers;
    std::optional<std::string> pendingScreenRequest;

    // The relay the engine of session `id` reports to (also for tests that play the engine's thread).
    std::shared_ptr<ViewerRelay> makeRelay(const std::string& id);

private:
    void log(const std::string& line) const;
    void post(CoreEvent event) const;
    void open(const std::string& id, const Done& done);
    // The directory's last read is too old to act on.
    bool directoryStale() const;
    // A session about to try again goes where the directory now says its host is (read again
    // when that read is old): a host that restarted may listen on another port.
    void followHost(const std::string& id);
    // The session's engine takes the address the directory's entries give now, when it changed.
    void moveToListedHost(LiveViewer& viewer);
    void connect(const std::string& id, const MacRecord& mac, const Person& person, const ViewerCredential& credential,
                 const Done& done);
    void publishViewer(const LiveViewer& viewer) const;
    void stateChanged(LiveViewer& viewer, const OrbenvaileEngine::ViewerState& state);
    // The session is over for good: said where the person asked, then ended or kept to say why.
    void sessionClosed(LiveViewer& viewer, CloseKind kind, const std::string& reason);
    // (Re)sets when an unanswered request is given up; `answerOverdue` gives it up.
    void awaitAnswer(LiveViewer& viewer, dispatch::Micros by);
    void answerOverdue(const std::string& id);
    void applyControlStatus(LiveViewer& viewer);
    // The engine ended a session whose window shows: the window stays and says why.
    void keepEnded(LiveViewer& viewer, CloseKind kind, const std::string& reason);
    void fileProgress(LiveViewer& viewer, const OrbenvaileEngine::FileProgress& progress);
    void clearFileBanner(const std::string& id, const std::string& file);
    LiveViewer* find(const std::string& id);

    Deps deps_;
    Config config_;
    dispatch::WeakOwner owner_;
    std::vector<dispatch::Timer> bannerTimers_;
};

// The listener handed to one session's engine: moves each event to the main executor while the
// viewer side lives, and drops it otherwise.
class ViewerRelay final : public OrbenvaileEngine::ViewerListener {
public:
    ViewerRelay(LiveViewing* side, dispatch::WeakOwner::Ref alive, dispatch::Executor& main, std::string id)
        : side_(side), alive_(std::move(alive)), main_(main), id_(std::move(id)) {}
    void onEvent(const OrbenvaileEngine::ViewerEvent& event) override;
    const std::string& id() const { return id_; }

private:
    LiveViewing* side_;
    dispatch::WeakOwner::Ref alive_;
    dispatch::Executor& main_;
    std::string id_;
};

}  // namespace Orbenvaile::live
