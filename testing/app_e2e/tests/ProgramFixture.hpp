// What every end-to-end test of the real program starts from: an X server and the buses of the
// test's own, the tray host, the telemetry stand-in over HTTPS and the account stand-in, a copy of
// the program whose backend settings point at both, and a browser script for the web sign-in.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppRun.hpp"
#include "Orbenvaile/telemetry/LoopbackService.hpp"
#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "orbenvaile/standin/standin.hpp"
#include "testing/atspi/Atspi.hpp"
#include "testing/atspi/TrayHost.hpp"
#include "testing/media/Xvfb.hpp"

namespace app_e2e {

using namespace std::chrono_literals;
using testing::atspi::Node;
using testing::atspi::Role;

inline const orbenvaile::standin::User kAnn{"u-ann", "ann@example.com", "Ann Lee", true};
// Shows in the log's first line, for the redaction to take out.
inline constexpr const char* kRelayAddress = "192.0.2.7";

// The output of a shell command line, standard error included, without its trailing line end.
std::string run(const std::string& line);

class ProgramFixture : public ::testing::Test {
protected:
    void SetUp() override;

    // Starts the copy and waits until its tree and its tray icon are up.
    Node launch();
    // Clicks a tray menu entry, then waits for the window of that name.
    Node fromTray(const Node& app, const std::string& entry, const std::string& window);
    // Signs Ann (or the account whose uid is `uid`, when the stand-in's authorisation answers with
    // that account's token) in with Google from the popover, through the browser script, until this
    // Mac is published; false with the reason in `why` when that does not happen.
    bool signIn(const Node& app, std::string& why, const std::string& uid = kAnn.uid);
    // A check box switched on through its action and read back.
    static void switchOn(const Node& box);

    // Times the browser script ran.
    int browserVisits() const;
    // This Mac's published document under Ann's (or that) account, if one is there.
    std::optional<nlohmann::json> hostDocument(const std::string& uid = kAnn.uid) const;
    // The stored sign-in of the account side.
    std::filesystem::path sessionSecret() const;
    // The copy's output, both services' requests and the copy's files, for failure messages.
    std::string state();

    Orbenvaile::telemetry::testing::LoopbackService telemetry_;
    orbenvaile::standin::StandIn accounts_;
    OrbenvaileEngine::platform::TempFolder folder_{"app-e2e"};
    std::filesystem::path bundle_, browser_, visits_;
    nlohmann::json backend_;               // what each copy finds beside itself
    std::vector<std::string> programEnv_;  // added to the copy's environment at launch
    std::unique_ptr<OrbenvaileMediaTesting::Xvfb> xvfb_;
    std::unique_ptr<testing::atspi::Session> session_;
    std::unique_ptr<testing::atspi::TrayHost> tray_;
    std::unique_ptr<AppRun> app_;
};

}  // namespace app_e2e
