#include "ProgramFixture.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "orbenvaile/client/directory/documents.hpp"
#include "orbenvaile/client/firestore/value.hpp"
#include "testing/trust/TrustedCa.hpp"

namespace app_e2e {

std::string run(const std::string& line) {
    std::string out;
    if (FILE* p = ::popen((line + " 2>&1").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

using testing::atspi::waitUntil;

namespace {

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

}  // namespace

void ProgramFixture::SetUp() {
    if (::geteuid() != 0) GTEST_SKIP() << "the private mount namespace that trusts the test CA needs root";
    if (::access("/usr/bin/xdg-open", X_OK) != 0 || ::access("/usr/bin/curl", X_OK) != 0)
        GTEST_SKIP() << "xdg-open (xdg-utils) or curl is missing";
    std::string why;
    xvfb_ = OrbenvaileMediaTesting::Xvfb::start(1280, 800, why);
    if (!xvfb_) GTEST_SKIP() << why;
    session_ = testing::atspi::Session::start(xvfb_->display(), why);
    if (!session_) GTEST_SKIP() << why;
    tray_ = std::make_unique<testing::atspi::TrayHost>(session_->bus());
    ASSERT_TRUE(tray_->up());

    accounts_.add_provider_token("google.com", "google-id-token", kAnn);
    accounts_.set_authorization_id_token("google-id-token");
    // A team of Ann's, for the invitation.
    orbenvaile::client::directory::Team team;
    team.name = "Design";
    team.admins = {kAnn.uid};
    team.members = {kAnn.uid};
    accounts_.put_document("groups/t1", orbenvaile::client::firestore::encode_fields(
                                            orbenvaile::client::directory::team_fields(team)));

    bundle_ = folder_.path() / "bundle.pem";
    ASSERT_TRUE(testing::trust::writeBundle(bundle_, Orbenvaile::telemetry::testing::LoopbackService::ca().cert_pem()));
    backend_ = accounts_.backend_settings();
    backend_["GoogleClientID"] = kClientID;
    backend_["TelemetryServiceRoot"] = telemetry_.service.baseUrl();
    backend_["TelemetryAppKey"] = Orbenvaile::telemetry::testing::kAppKey;
    backend_["RelayHost"] = kRelayAddress;
    app_ = std::make_unique<AppRun>(folder_.path(), backend_, bundle_);

    // The browser: it follows the authorisation page to its answer and hands the callback address
    // to this user's handler of its scheme, as a browser does: the desktop entry that xdg-mime
    // names, its Exec line with the address for %u. (Not xdg-open: it takes a scheme with digits,
    // as Google's callback schemes have, for a file name.) Each visit leaves a line behind.
    browser_ = folder_.path() / "browser";
    visits_ = folder_.path() / "visits";
    std::ofstream(browser_)
        << "#!/bin/sh\n"
        << "echo \"$1\" >> '" << visits_.string() << "'\n"
        << "next=$(curl -s -D - -o /dev/null \"$1\" | sed -n 's/^[Ll]ocation: //p' | tr -d '\\r')\n"
        << "[ -n \"$next\" ] || exit 1\n"
        << "entry=$(xdg-mime query default \"x-scheme-handler/${next%%:*}\")\n"
        << "file=\"$XDG_DATA_HOME/applications/$entry\"\n"
        << "[ -n \"$entry\" ] && [ -f \"$file\" ] || { echo \"no handler for $next\" >&2; exit 1; }\n"
        << "line=$(sed -n 's/^Exec=//p' \"$file\" | head -n 1)\n"
        << "eval \"set -- ${line%%%u*}\"\n"
        << "exec \"$@\" \"$next\"\n";
    ::chmod(browser_.c_str(), 0700);
}

Node ProgramFixture::launch() {
    auto env = session_->env();
    env.push_back("BROWSER=" + browser_.string());
    env.insert(env.end(), programEnv_.begin(), programEnv_.end());
    tray_->forgetItem();
    if (!app_->start(env)) return {};
    Node app = session_->application("Orbenvaile", 40s);
    EXPECT_TRUE(app) << "not on the accessibility bus:\n" << session_->desktop().dump();
    EXPECT_FALSE(tray_->waitForItem(20s).empty()) << "no tray icon";
    return app;
}

Node ProgramFixture::fromTray(const Node& app, const std::string& entry, const std::string& window) {
    std::string why;
    EXPECT_TRUE(tray_->click(entry, why)) << why;
    return session_->waitFor(app, Role::any, window, 15s);
}

bool ProgramFixture::signIn(const Node& app, std::string& why, const std::string& uid) {
    if (!tray_->click("Open Orbenvaile", why)) return false;
    Node google = session_->waitFor(app, Role::pushButton, "Continue with Google", 10s);
    if (!google) {
        why = "no \"Continue with Google\" in the popover:\n" + app.dump();
        return false;
    }
    if (!google.act()) {
        why = "\"Continue with Google\" could not be pressed";
        return false;
    }
    if (!waitUntil([&] { return hostDocument(uid).has_value(); }, 30s)) {
        why = "not signed in and published:\n" + state();
        return false;
    }
    return true;
}

void ProgramFixture::switchOn(const Node& box) {
    ASSERT_TRUE(box) << "no check box";
    ASSERT_TRUE(waitUntil([&] { return box.enabled(); }, 10s)) << box.name() << " stays disabled";
    if (!box.checked()) {
        ASSERT_TRUE(box.act()) << box.name();
    }
    EXPECT_TRUE(waitUntil([&] { return box.checked(); }, 10s)) << box.name() << " stays off";
}

int ProgramFixture::browserVisits() const {
    std::ifstream in(visits_);
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

std::optional<nlohmann::json> ProgramFixture::hostDocument(const std::string& uid) const {
    const std::string marker = "/documents/users/" + uid + "/hosts/";
    for (const auto& r : accounts_.log()) {
        const auto at = r.path.find(marker);
        if (r.method != "PATCH" || at == std::string::npos) continue;
        if (auto doc = accounts_.document("users/" + uid + "/hosts/" + r.path.substr(at + marker.size())))
            return doc;
    }
    return std::nullopt;
}

std::filesystem::path ProgramFixture::sessionSecret() const {
    return app_->home() / ".local/share/orbenvaile/secrets/com.quellmark.orbenvaile.engine" / hexOf("identity.session");
}

std::string ProgramFixture::state() {
    std::string out = app_->output() + "\ntelemetry requests:\n";
    for (const auto& r : telemetry_.service.requests()) out += r.method + " " + r.target + "\n";
    out += "account requests:\n";
    for (const auto& r : accounts_.log()) out += r.method + " " + r.target + "\n";
    out += "files:\n";
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(app_->home(), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) out += it->path().string() + " " + std::to_string(it->file_size()) + "\n";
    return out;
}

}  // namespace app_e2e
