// The scripted person of the end-to-end test build, chosen by ORBENVAILE_E2E_ROLE:
//  - "host": hosts at once (no account in this build), gives itself a guest code, writes
//    "<port> <key in hex> <code>" to host.txt in ORBENVAILE_E2E_DIR and answers the prompt that
//    reaches the call model with control;
//  - "viewer": waits for host.txt, views that host on 127.0.0.1 as a guest with the code, and
//    notes how far the session got.
// The host also shows a test window over its screen that notes where it is clicked; the viewer
// puts its screen window over its whole screen. Each writes what happened, a line at a time, to
// <role>.log in that folder. Main thread only.
#pragma once

#include <QTimer>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Orbenvaile/LiveCore/LiveWiring.hpp"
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

private:
    void note(const std::string& line);
    void host();
    void viewer();
    void poll();

    Orbenvaile::shell::Shell& shell_;
    Orbenvaile::LiveCore& core_;
    Orbenvaile::live::LiveWiring& wiring_;
    dispatch::Executor& main_;
    const dispatch::Clock& clock_;
    std::string role_;
    std::filesystem::path folder_;
    Orbenvaile::Subscription ringing_;
    QTimer timer_;
    std::unique_ptr<Orbenvaile::live::ViewerEngineFactory> guest_;
    bool viewing_ = false;
    bool streaming_ = false;
    bool granted_ = false;
    bool shown_ = false;
    bool drawn_ = false;
    std::unique_ptr<QWidget> target_;  // the host's test window
};

}  // namespace OrbenvaileLiveTesting
