#include "TeamFixture.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "orbenvaile/client/directory/documents.hpp"
#include "orbenvaile/client/firestore/value.hpp"
#include "testing/shell/Process.hpp"

namespace app_e2e {

using testing::atspi::waitUntil;

namespace fs = std::filesystem;

namespace {
constexpr const char* kBoToken = "bo-google-id-token";
}

std::vector<HistoryRow> history(const fs::path& home) {
    std::vector<HistoryRow> rows;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(home, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->path().filename() != "orbenvaile.sqlite3") continue;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(it->path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 2000);
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(
                    db, "SELECT direction, peer, access, coalesce(end_reason, '') FROM calls ORDER BY started_at DESC",
                    -1, &s, nullptr) == SQLITE_OK) {
                const auto column = [&](int i) {
                    const auto* t = sqlite3_column_text(s, i);
                    return std::string(t ? reinterpret_cast<const char*>(t) : "");
                };
                while (sqlite3_step(s) == SQLITE_ROW) rows.push_back({column(0), column(1), column(2), column(3)});
            }
            sqlite3_finalize(s);
        }
        sqlite3_close(db);
        break;
    }
    return rows;
}

std::string lines(const std::vector<HistoryRow>& rows) {
    std::string out;
    for (const auto& r : rows) out += r.direction + " | " + r.peer + " | " + r.access + " | " + r.endReason + "\n";
    return out;
}

OwnNetwork::OwnNetwork() {
    if (!testing::shell::ownNetwork(networkWhy)) return;  // the fixture skips, saying why
    networkUp = std::system(
                    "ip link add lan0 type veth peer name lan1 && "
                    "ip addr add 10.77.0.1/24 dev lan0 && ip link set lan0 up && ip link set lan1 up") == 0;
    if (!networkUp) networkWhy = "the test's local network could not be made (ip from iproute2, veth)";
}

void TeamFixture::SetUp() {
    ProgramFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!networkUp) GTEST_SKIP() << networkWhy;
    accounts_.add_provider_token("google.com", kBoToken, kBo);
    // Ann's team with Bo in it.
    orbenvaile::client::directory::Team team;
    team.name = "Design";
    team.admins = {kAnn.uid};
    team.members = {kAnn.uid, kBo.uid};
    for (const auto* user : {&kAnn, &kBo})
        team.people[user->uid] = orbenvaile::client::directory::TeamPerson{*user->email, *user->display_name};
    accounts_.put_document("groups/t1", orbenvaile::client::firestore::encode_fields(
                                            orbenvaile::client::directory::team_fields(team)));
    bo_ = std::make_unique<AppRun>(folder_.path() / "bo", backend_, bundle_);
    if (boOwnDisplay_) {
        std::string why;
        boXvfb_ = OrbenvaileMediaTesting::Xvfb::start(1024, 640, why);
        if (!boXvfb_) GTEST_SKIP() << why;
    }
    // A sound server each where one starts; else the copies run without sound.
    annRoom_ = SoundRoom::start(folder_.path() / "ann-sound", noSound_);
    if (annRoom_) boRoom_ = SoundRoom::start(folder_.path() / "bo-sound", noSound_);
    if (!boRoom_) annRoom_.reset();
    if (annRoom_) programEnv_ = annRoom_->env();
}

std::string TeamFixture::boDisplay() const { return boXvfb_ ? boXvfb_->display() : xvfb_->display(); }

Node TeamFixture::launchBo(std::string& why) {
    annItem_ = tray_->waitForItem(1s);
    return launchCopy(*bo_, boDisplay(), kBoToken, kBo.uid, boRoom_, boItem_, why);
}

std::size_t TeamFixture::hostCount(const std::string& uid) const {
    const std::string marker = "/documents/users/" + uid + "/hosts/";
    std::set<std::string> hosts;
    for (const auto& r : accounts_.log()) {
        const auto at = r.path.find(marker);
        if (r.method != "PATCH" || at == std::string::npos) continue;
        const std::string id = r.path.substr(at + marker.size());
        if (accounts_.document("users/" + uid + "/hosts/" + id)) hosts.insert(id);
    }
    return hosts.size();
}

Node TeamFixture::launchCopy(AppRun& run, const std::string& display, const std::string& token,
                             const std::string& uid, const std::unique_ptr<SoundRoom>& room, std::string& item,
                             std::string& why) {
    const auto before = tray_->items();
    const std::size_t published = hostCount(uid);
    auto env = session_->env();
    for (auto& v : env)
        if (v.starts_with("DISPLAY=")) v = "DISPLAY=" + display;
    env.push_back("BROWSER=" + browser_.string());
    if (room) {
        const auto sound = room->env();
        env.insert(env.end(), sound.begin(), sound.end());
    }
    if (!run.start(env)) {
        why = "the copy did not start";
        return {};
    }
    Node app = session_->application("Orbenvaile", run.pid(), 40s);
    if (!app) {
        why = "the copy is not on the accessibility bus:\n" + session_->desktop().dump() + run.output();
        return {};
    }
    item.clear();
    waitUntil(
        [&] {
            for (const auto& i : tray_->items())
                if (std::find(before.begin(), before.end(), i) == before.end()) item = i;
            return !item.empty();
        },
        20s);
    if (item.empty()) {
        why = "the copy shows no tray icon";
        return {};
    }
    tray_->use(item);
    accounts_.set_authorization_id_token(token);
    if (!tray_->click("Open Orbenvaile", why)) return {};
    Node google = session_->waitFor(app, Role::pushButton, "Continue with Google", 10s);
    if (!google || !google.act()) {
        why = "no \"Continue with Google\" to press:\n" + app.dump();
        return {};
    }
    if (!waitUntil([&] { return hostCount(uid) > published; }, 30s)) {
        why = "not signed in and published:\n" + run.output();
        return {};
    }
    return app;
}

void TeamFixture::openPopover(bool ann) {
    std::string why;
    ASSERT_TRUE(trayClick(ann, "Open Orbenvaile", why)) << why;
}

bool TeamFixture::trayClick(bool ann, const std::string& entry, std::string& why) {
    tray_->use(ann ? annItem_ : boItem_);
    return tray_->click(entry, why);
}

std::string TeamFixture::bothStates() {
    return "\n== Ann's copy ==" + ended(*app_) + "\n" + state() + "\n== Bo's copy ==" + ended(*bo_) + "\n" +
           bo_->output();
}

std::string TeamFixture::ended(AppRun& run) {
    const pid_t pid = run.pid();
    if (pid <= 0 || run.running()) return "";
    return " (ended)";
}

}  // namespace app_e2e
