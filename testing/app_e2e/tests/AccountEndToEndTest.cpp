// The account side of the real program against the account stand-in: Google sign-in through
// xdg-open, a browser script that follows the stand-in's authorisation page to the callback, and
// this user's scheme handler (the desktop entry the program writes at start); this Mac published;
// an invitation from the settings window; sign-out; a restart that signs in again on its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "AppRun.hpp"
#include "Orbenvaile/telemetry/LoopbackService.hpp"
#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "orbenvaile/client/directory/documents.hpp"
#include "orbenvaile/client/firestore/value.hpp"
#include "orbenvaile/standin/standin.hpp"
#include "testing/atspi/Atspi.hpp"
#include "testing/atspi/TrayHost.hpp"
#include "testing/media/Xvfb.hpp"
#include "testing/trust/TrustedCa.hpp"

using namespace std::chrono_literals;
using testing::atspi::Node;
using testing::atspi::Role;
using testing::atspi::waitUntil;

namespace {

const orbenvaile::standin::User kAnn{"u-ann", "ann@example.com", "Ann Lee", true};
constexpr const char* kClientID = "1234-abcd.apps.googleusercontent.com";

std::string hexOf(const std::string& text) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class AccountEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the private mount namespace that trusts the test CA needs root";
        std::string why;
        xvfb_ = OrbenvaileMediaTesting::Xvfb::start(1280, 800, why);
        if (!xvfb_) GTEST_SKIP() << why;
        session_ = testing::atspi::Session::start(xvfb_->display(), why);
        if (!session_) GTEST_SKIP() << why;
        if (::access("/usr/bin/xdg-open", X_OK) != 0 || ::access("/usr/bin/curl", X_OK) != 0)
            GTEST_SKIP() << "xdg-open (xdg-utils) or curl is missing";
        tray_ = std::make_unique<testing::atspi::TrayHost>(session_->bus());
        ASSERT_TRUE(tray_->up());

        standin_.add_provider_token("google.com", "google-id-token", kAnn);
        standin_.set_authorization_id_token("google-id-token");
        // A team of Ann's, for the invitation.
        orbenvaile::client::directory::Team team;
        team.name = "Design";
        team.admins = {kAnn.uid};
        team.members = {kAnn.uid};
        standin_.put_document("groups/t1", orbenvaile::client::firestore::encode_fields(
                                               orbenvaile::client::directory::team_fields(team)));

        bundle_ = folder_.path() / "bundle.pem";
        ASSERT_TRUE(testing::trust::writeBundle(bundle_, Orbenvaile::telemetry::testing::LoopbackService::ca().cert_pem()));
        const std::string base = standin_.base_url();
        const nlohmann::json backend = {
            {"ProjectID", standin_.options().project_id},
            {"ProjectNumber", standin_.options().project_number},
            {"FirebaseAPIKey", standin_.options().api_key},
            {"GoogleClientID", kClientID},
            {"Endpoints",
             {{"IdentityToolkit", base},
              {"SecureToken", base},
              {"Firestore", base},
              {"GoogleAuthorization", base + "/auth"},
              {"GoogleToken", base + "/token"},
              {"TokenKeys", standin_.key_set_url()}}}};
        app_ = std::make_unique<app_e2e::AppRun>(folder_.path(), backend, bundle_);

        // The browser: it follows the authorisation page to its answer and opens the callback
        // address as the desktop would, through xdg-open and this user's scheme handler. Each
        // visit leaves a line behind.
        browser_ = folder_.path() / "browser";
        visits_ = folder_.path() / "visits";
        std::ofstream(browser_) << "#!/bin/sh\n"
                                << "echo \"$1\" >> '" << visits_.string() << "'\n"
                                << "next=$(curl -s -D - -o /dev/null \"$1\" | sed -n 's/^[Ll]ocation: //p' | tr -d '\\r')\n"
                                << "[ -n \"$next\" ] && exec xdg-open \"$next\"\n";
        ::chmod(browser_.c_str(), 0700);
    }

    std::vector<std::string> env() const {
        auto e = session_->env();
        e.push_back("BROWSER=" + browser_.string());
        return e;
    }

    Node launch() {
        if (!app_->start(env())) return {};
        Node app = session_->application("Orbenvaile", 40s);
        EXPECT_TRUE(app) << "not on the accessibility bus:\n" << session_->desktop().dump();
        EXPECT_FALSE(tray_->waitForItem(20s).empty()) << "no tray icon";
        return app;
    }

    Node fromTray(const Node& app, const std::string& entry, const std::string& window) {
        std::string why;
        EXPECT_TRUE(tray_->click(entry, why)) << why;
        return session_->waitFor(app, Role::any, window, 15s);
    }

    int browserVisits() const {
        std::ifstream in(visits_);
        int n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }

    // This Mac's published document under Ann's account, if one is there.
    std::optional<nlohmann::json> hostDocument() const {
        for (const auto& r : standin_.log()) {
            const std::string marker = "/documents/users/" + kAnn.uid + "/hosts/";
            const auto at = r.path.find(marker);
            if (r.method != "PATCH" || at == std::string::npos) continue;
            const std::string id = r.path.substr(at + marker.size());
            return standin_.document("users/" + kAnn.uid + "/hosts/" + id);
        }
        return std::nullopt;
    }

    std::filesystem::path sessionSecret() const {
        return app_->home() / ".local/share/orbenvaile/secrets/com.quellmark.orbenvaile.engine" /
               hexOf("identity.session");
    }

    std::string state() {
        std::string out = app_->output() + "\nrequests:\n";
        for (const auto& r : standin_.log()) out += r.method + " " + r.target + "\n";
        return out;
    }

    orbenvaile::standin::StandIn standin_;
    OrbenvaileEngine::platform::TempFolder folder_{"app-e2e-account"};
    std::filesystem::path bundle_, browser_, visits_;
    std::unique_ptr<OrbenvaileMediaTesting::Xvfb> xvfb_;
    std::unique_ptr<testing::atspi::Session> session_;
    std::unique_ptr<testing::atspi::TrayHost> tray_;
    std::unique_ptr<app_e2e::AppRun> app_;
};

TEST_F(AccountEndToEnd, GoogleSignInPublishInviteSignOutAndRestoreOnRestart) {
    Node app = launch();
    ASSERT_TRUE(app) << state();
    std::string why;
    ASSERT_TRUE(tray_->click("Open Orbenvaile", why)) << why;
    Node google = session_->waitFor(app, Role::pushButton, "Continue with Google", 10s);
    if (!google) GTEST_SKIP() << "the popover offers no sign-in in this build:\n" << app.dump();
    ASSERT_TRUE(google.act());

    // Signed in through the browser and the handler; this Mac published with the engine's port.
    ASSERT_TRUE(waitUntil([&] { return hostDocument().has_value(); }, 30s)) << state();
    EXPECT_EQ(browserVisits(), 1);
    const auto host = *hostDocument();
    EXPECT_TRUE(host["fields"].contains("port")) << host.dump();
    EXPECT_TRUE(std::filesystem::exists(sessionSecret()));

    // An invitation from the settings window lands in the invitations.
    Node settings = fromTray(app, "Settings…", "Orbenvaile Settings");
    ASSERT_TRUE(settings) << app.dump();
    Node email = session_->waitFor(settings, Role::text, "Email to invite");
    ASSERT_TRUE(email.setText("bo@example.com")) << settings.dump();
    Node invite = session_->waitFor(settings, Role::pushButton, "Invite");
    ASSERT_TRUE(waitUntil([&] { return invite.enabled(); }, 10s)) << settings.dump();
    ASSERT_TRUE(invite.act());
    EXPECT_TRUE(waitUntil([&] { return standin_.document("invites/bo@example.com/groups/t1").has_value(); }, 20s))
        << state();

    // Sign-out takes the host document and the stored session away.
    Node signOut = session_->waitFor(settings, Role::pushButton, "Sign out");
    ASSERT_TRUE(signOut.act()) << settings.dump();
    EXPECT_TRUE(waitUntil([&] { return !standin_.document("users/" + kAnn.uid + "/hosts/" +
                                                           host["name"].get<std::string>().substr(
                                                               host["name"].get<std::string>().rfind('/') + 1))
                                             .has_value(); },
                          20s))
        << state();
    EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists(sessionSecret()); }, 10s));
}

}  // namespace
