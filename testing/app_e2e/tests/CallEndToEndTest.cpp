// Calls between two copies of the real program on one X server, each with its own home and XDG
// folders, signed in with Google as Ann and Bo of one team on the account stand-in and driven
// through the accessibility bus only: Ann rings Bo, Bo accepts once the incoming window is armed,
// both call strips connect, Bo hangs up and each copy keeps one call in its history; then Bo rings
// Ann, who declines, and Bo is told so.
#include <sched.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ProgramFixture.hpp"
#include "SoundRoom.hpp"
#include "orbenvaile/client/directory/documents.hpp"
#include "orbenvaile/client/firestore/value.hpp"
#include "testing/media/AudioSignals.hpp"

using testing::atspi::waitUntil;

namespace app_e2e {
namespace {

namespace fs = std::filesystem;

const orbenvaile::standin::User kBo{"u-bo", "bo@example.com", "Bo Berg", true};
constexpr const char* kBoToken = "bo-google-id-token";
// How the program names a team member whose entry in the team has an e-mail: by the e-mail.
std::string label(const orbenvaile::standin::User& user) {
    return *user.email;
}
// The incoming window takes presses this long after it shows, and a little more for the bus.
constexpr auto kArmed = 700ms;

struct HistoryRow {
    std::string direction, peer, access, endReason;
};

// The calls kept in the store under `home`, newest first; none when there is no store yet.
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

// A network of the test's own, entered before the stand-ins open their sockets so that everything
// the test starts lives in it: loopback and a local network (a veth pair, one end 10.77.0.1/24)
// that the copies find as this computer's address, publish and reach each other on. The host
// admits connections from loopback and private networks only, which the machine's own address
// may not be.
struct OwnNetwork {
    OwnNetwork() {
        if (::geteuid() != 0) return;  // the fixture skips, saying why
        if (::unshare(CLONE_NEWNET) != 0) {
            networkWhy = "no network namespace of the test's own";
            return;
        }
        networkUp = std::system(
                        "ip link set lo up && ip link add lan0 type veth peer name lan1 && "
                        "ip addr add 10.77.0.1/24 dev lan0 && ip link set lan0 up && ip link set lan1 up") == 0;
        if (!networkUp) networkWhy = "the test's local network could not be made (ip from iproute2, veth)";
    }
    bool networkUp = false;
    std::string networkWhy;
};

class CallEndToEnd : private OwnNetwork, public ProgramFixture {
protected:
    void SetUp() override {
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
        // A sound server each where one starts; else the copies run without sound.
        annRoom_ = SoundRoom::start(folder_.path() / "ann-sound", noSound_);
        if (annRoom_) boRoom_ = SoundRoom::start(folder_.path() / "bo-sound", noSound_);
        if (!boRoom_) annRoom_.reset();
        if (annRoom_) programEnv_ = copyEnv(*annRoom_);
    }

    // Starts Bo's copy, signs it in as Bo and leaves the tray's clicks on its icon.
    Node launchBo(std::string& why) {
        const auto before = tray_->items();
        auto env = session_->env();
        env.push_back("BROWSER=" + browser_.string());
        if (boRoom_) {
            const auto sound = copyEnv(*boRoom_);
            env.insert(env.end(), sound.begin(), sound.end());
        }
        if (!bo_->start(env)) {
            why = "Bo's copy did not start";
            return {};
        }
        Node app = session_->application("Orbenvaile", bo_->pid(), 40s);
        if (!app) {
            why = "Bo's copy is not on the accessibility bus:\n" + session_->desktop().dump() + bothStates();
            return {};
        }
        std::string item;
        waitUntil(
            [&] {
                for (const auto& i : tray_->items())
                    if (std::find(before.begin(), before.end(), i) == before.end()) item = i;
                return !item.empty();
            },
            20s);
        if (item.empty()) {
            why = "Bo's copy shows no tray icon";
            return {};
        }
        annItem_ = tray_->waitForItem(1s);
        boItem_ = item;
        tray_->use(item);
        accounts_.set_authorization_id_token(kBoToken);
        if (!signIn(app, why, kBo.uid)) return {};
        return app;
    }

    // A copy's sound server; the ringing sound plays through it too.
    static std::vector<std::string> copyEnv(const SoundRoom& room) { return room.env(); }

    // Opens the popover of Ann's (`ann`) or Bo's copy from its tray icon.
    void openPopover(bool ann) {
        tray_->use(ann ? annItem_ : boItem_);
        std::string why;
        ASSERT_TRUE(tray_->click("Open Orbenvaile", why)) << why;
    }

    // Rings the one other member from the popover of `caller` (Ann's copy when `fromAnn`), then
    // presses `answer` in the incoming window of `callee` once it takes presses, half a second
    // after it shows.
    void ring(bool fromAnn, const Node& caller, const Node& callee, const std::string& answer) {
        openPopover(fromAnn);
        Node ring = session_->waitFor(caller, Role::pushButton, "Ring", 40s);
        ASSERT_TRUE(ring) << caller.dump() << bothStates();
        ASSERT_TRUE(ring.act());
        Node button = session_->waitFor(callee, Role::pushButton, answer, 20s);
        ASSERT_TRUE(button) << callee.dump() << bothStates();
        std::this_thread::sleep_for(kArmed);
        ASSERT_TRUE(button.act());
        // Answered, the incoming window goes.
        EXPECT_TRUE(waitUntil([&] { return !session_->waitFor(callee, Role::pushButton, answer, 100ms); }, 10s))
            << callee.dump();
    }

    // A copy that ends on its own says so: its wait status.
    std::string bothStates() {
        return "\n== Ann's copy ==" + ended(*app_) + "\n" + state() + "\n== Bo's copy ==" + ended(*bo_) + "\n" +
               bo_->output();
    }
    static std::string ended(AppRun& run) {
        const pid_t pid = run.pid();
        if (pid <= 0 || run.running()) return "";
        return " (ended)";
    }

    std::unique_ptr<AppRun> bo_;
    std::string annItem_, boItem_;  // the copies' tray icons
    std::unique_ptr<SoundRoom> annRoom_, boRoom_;
    std::string noSound_;
};

// A connected strip offers its sharing options.
bool connectedStrip(testing::atspi::Session& session, const Node& app) {
    Node options = session.waitFor(app, Role::pushButton, "Sharing options", 100ms);
    return options && options.enabled();
}

TEST_F(CallEndToEnd, AnnRingsBoWhoAcceptsAndHangsUpThenBoRingsAnnWhoDeclines) {
    Node ann = launch();
    ASSERT_TRUE(ann) << state();
    std::string why;
    ASSERT_TRUE(signIn(ann, why)) << why;
    Node bo = launchBo(why);
    ASSERT_TRUE(bo) << why;

    // Ann rings Bo from his row once the directory shows him online; Bo accepts.
    ASSERT_NO_FATAL_FAILURE(ring(true, ann, bo, "Accept"));
    EXPECT_TRUE(waitUntil([&] { return connectedStrip(*session_, bo); }, 20s)) << bo.dump() << bothStates();
    EXPECT_TRUE(waitUntil([&] { return connectedStrip(*session_, ann); }, 20s)) << ann.dump() << bothStates();

    // A tone into Ann's microphone sounds on Bo's speakers.
    if (annRoom_) {
        ASSERT_TRUE(boRoom_->listen());
        // Half a second of the call before the tone: no 440 Hz yet.
        ASSERT_TRUE(waitUntil([&] { return boRoom_->heard().size() >= 24000; }, 10s));
        EXPECT_LT(OrbenvaileMediaTesting::toneAmplitude(boRoom_->heard(), 1, 0, 48000, 440), 0.02);
        annRoom_->playIntoMicrophone(440);
        constexpr double kTones[] = {220, 440, 1000};
        double at440 = 0, loudest = 0;
        const bool heard = waitUntil(
            [&] {
                const auto samples = boRoom_->heard();
                if (samples.size() < 24000) return false;
                const std::span<const float> last(samples.data() + samples.size() - 24000, 24000);
                at440 = OrbenvaileMediaTesting::toneAmplitude(last, 1, 0, 48000, 440);
                loudest = OrbenvaileMediaTesting::loudestOf(last, 1, 0, 48000, kTones);
                return at440 > 0.05 && loudest == 440;
            },
            20s, 250ms);
        EXPECT_TRUE(heard) << "440 Hz at " << at440 << ", loudest of 220, 440 and 1000 Hz: " << loudest << bothStates();
        // Settled, a second later.
        std::this_thread::sleep_for(1s);
        const auto samples = boRoom_->heard();
        if (samples.size() >= 24000)
            at440 = OrbenvaileMediaTesting::toneAmplitude(
                std::span<const float>(samples.data() + samples.size() - 24000, 24000), 1, 0, 48000, 440);
        std::printf("sound: 440 Hz into Ann's microphone heard on Bo's speakers at amplitude %.3f (the tone %.3f)\n",
                    at440, 16000.0 / 32768);
    } else {
        std::printf("sound: no private sound server (%s): connection and teardown only\n", noSound_.c_str());
    }

    // Bo hangs up: each copy keeps the call once, hung up.
    Node end = session_->waitFor(bo, Role::pushButton, "End call", 5s);
    ASSERT_TRUE(end) << bo.dump();
    ASSERT_TRUE(end.act());
    ASSERT_TRUE(waitUntil([&] { return !history(app_->home()).empty() && !history(bo_->home()).empty(); }, 20s))
        << bothStates();
    std::this_thread::sleep_for(1s);  // nothing more arrives
    const auto annCalls = history(app_->home());
    const auto boCalls = history(bo_->home());
    ASSERT_EQ(annCalls.size(), 1u) << lines(annCalls);
    ASSERT_EQ(boCalls.size(), 1u) << lines(boCalls);
    EXPECT_EQ(annCalls[0].direction, "outgoing");
    EXPECT_EQ(boCalls[0].direction, "incoming");
    for (const auto* calls : {&annCalls, &boCalls}) {
        EXPECT_EQ(calls->front().access, "call");
        EXPECT_EQ(calls->front().endReason, "hung up");
    }
    EXPECT_EQ(annCalls[0].peer, label(kBo));
    EXPECT_EQ(boCalls[0].peer, label(kAnn));
    EXPECT_TRUE(waitUntil([&] { return !session_->waitFor(ann, Role::pushButton, "End call", 100ms); }, 10s))
        << ann.dump();

    // Bo rings Ann, who declines; Bo is told.
    ASSERT_NO_FATAL_FAILURE(ring(false, bo, ann, "Decline"));
    EXPECT_TRUE(session_->waitFor(bo, Role::label, label(kAnn) + " declined the call.", 20s))
        << bo.dump() << bothStates();
    // A declined ring leaves no call behind.
    EXPECT_EQ(history(app_->home()).size(), 1u) << lines(history(app_->home()));
    EXPECT_EQ(history(bo_->home()).size(), 1u) << lines(history(bo_->home()));
}

}  // namespace
}  // namespace app_e2e
