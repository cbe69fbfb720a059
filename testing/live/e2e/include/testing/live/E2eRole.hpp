// The scripted person of the end-to-end test build, chosen by ORBENVAILE_E2E_ROLE, on the road
// ORBENVAILE_E2E_ROAD names ("guest" unless it is "account"):
//  - "host" on the guest road: hosts at once, gives itself a guest code, writes
//    "<port> <key in hex> <code>" to host.txt in ORBENVAILE_E2E_DIR and answers the prompt that
//    reaches the call model with control;
//  - "viewer" on the guest road: waits for host.txt, views that host on 127.0.0.1 as a guest with
//    the code, and notes how far the session got;
//  - "host" on the account road: signs in with the provider token ORBENVAILE_E2E_TOKEN (and
//    nonce ORBENVAILE_E2E_NONCE), which starts hosting, publishes this computer, writes
//    "<port> <key in hex> <its id>" to host.txt and answers the prompt as above;
//  - "viewer" on the account road: signs in the same way, waits for host.txt, reads the
//    directory until it lists a computer of the account ORBENVAILE_E2E_PEER, and views that one.
// Any role starting with "viewer" ("viewer-cy") is a viewer too, with a log of its own: several
// viewers of one host.
// With ORBENVAILE_E2E_ANSWER=decline the host declines the prompt instead. Once hosting, the host
// rings a request of its own when the file "ask" appears in the folder and leaves it open (notes
// "asked"), presses its Decline when "answer" appears (notes "answered the ask"; answered in the
// window before that: "the ask was answered in its window"), and notes each change of its control
// banner ("banner: <message> | <button>") and of the keyboard focus ("focus <object name>"). The viewer notes each
// close of its session with what its window says then ("window says: <title> | <detail>"), every
// failure message (and opens the popover that shows it), and the session's end.
// The host also shows a test window over its screen that notes where it is clicked; the viewer
// puts its screen window over its whole screen. Each writes what happened, a line at a time, to
// <role>.log in that folder. Main thread only.
#pragma once

#include <QTimer>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Orbenvaile/LiveCore/LiveAccount.hpp"
#include "Orbenvaile/LiveCore/LiveConfig.hpp"
#include "Orbenvaile/app/LiveWiring.hpp"
#include "Orbenvaile/model/Observable.hpp"
#include "Orbenvaile/shell/Shell.hpp"

namespace OrbenvaileLiveTesting {

class E2eRole {
public:
    // Nothing happens without a role in the environment.
    E2eRole(Orbenvaile::shell::Shell& shell, Orbenvaile::LiveCore& core, Orbenvaile::live::LiveWiring& wiring,
            dispatch::Executor& main, const dispatch::Clock& clock);
    ~E2eRole();

    static constexpr const char* hostID = "e2e-host";
    // The request the host rings of its own.
    static constexpr const char* askID = "e2e-ask";

    // The backend settings: backend.json in the folder ORBENVAILE_E2E_BACKEND when it is set,
    // else the program's own.
    static Orbenvaile::LiveConfig backend();
    // On the account road this computer is published at the loopback address, so that the two
    // processes meet on loopback only.
    static void prepareAccount(Orbenvaile::live::LiveAccount::Deps& deps);
    // On the guest road the viewer views the host of host.txt with its guest code.
    static Orbenvaile::live::LiveViewing::Deps prepareViewing(Orbenvaile::live::LiveViewing::Deps deps);

private:
    void note(const std::string& line);
    void host();
    void viewer();
    void poll();
    // After the host has started: answers the prompt, shows the test window and writes host.txt
    // with `last` as its third word.
    void hostReady(const std::string& last);
    // The host's own request and its banner, as the files in the folder ask.
    void hostPoll();
    Orbenvaile::live::LiveAccount* account() const;
    dispatch::Async<> signIn(Orbenvaile::OrbenvaileCore& core);
    dispatch::Async<> refresh();
    void findHost();

    Orbenvaile::shell::Shell& shell_;
    Orbenvaile::LiveCore& core_;
    Orbenvaile::live::LiveWiring& wiring_;
    dispatch::Executor& main_;
    const dispatch::Clock& clock_;
    std::string role_;
    bool accountRoad_ = false;
    std::filesystem::path folder_;
    std::string sessionID_ = hostID;  // the session the viewer opens
    bool signedIn_ = false;
    bool refreshing_ = false;
    std::int64_t refreshedAtMs_ = 0;
    Orbenvaile::Subscription ringing_;
    QTimer timer_;
    bool viewing_ = false;
    bool streaming_ = false;
    bool granted_ = false;
    bool shown_ = false;
    bool drawn_ = false;
    bool ended_ = false;
    std::optional<Orbenvaile::SessionClose> lastClose_;
    bool observingFailures_ = false;
    Orbenvaile::Subscription failure_;
    std::unique_ptr<QWidget> target_;  // the host's test window
    bool hosting_ = false;
    bool asked_ = false, answered_ = false, askShown_ = false;
    std::string banner_;
    std::string focus_;
};

}  // namespace OrbenvaileLiveTesting
