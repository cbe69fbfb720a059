// Calls between two copies of the real program on one X server, each with its own home and XDG
// folders, signed in with Google as Ann and Bo of one team on the account stand-in and driven
// through the accessibility bus only: Ann rings Bo, Bo accepts once the incoming window is armed,
// both call strips connect, Bo hangs up and each copy keeps one call in its history; then Bo rings
// Ann, who declines, and Bo is told so. A knock on a call whose computer does not answer tells
// the knocker that the call cannot be reached, and why.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "TeamFixture.hpp"
#include "testing/media/AudioSignals.hpp"

using testing::atspi::waitUntil;

namespace app_e2e {
namespace {

class CallEndToEnd : public TeamFixture {
protected:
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

// Bo's copy ends unexpectedly while the directory still shows him in a call, so his port refuses
// whoever comes. Ann presses "Ask to join" on his row: she reads that Bo's call cannot be reached
// from this computer, and why, not that Bo did not join.
TEST_F(CallEndToEnd, AnnAsksToJoinBosCallThatCannotBeReachedAndIsToldWhy) {
    Node ann = launch();
    ASSERT_TRUE(ann) << state();
    std::string why;
    ASSERT_TRUE(signIn(ann, why)) << why;
    Node bo = launchBo(why);
    ASSERT_TRUE(bo) << why;
    // Bo's published computer, as his copy wrote it under his account and in the team.
    const std::string marker = "/documents/users/" + kBo.uid + "/hosts/";
    std::string id;
    for (const auto& r : accounts_.log()) {
        const auto at = r.path.find(marker);
        if (r.method == "PATCH" && at != std::string::npos) id = r.path.substr(at + marker.size());
    }
    ASSERT_FALSE(id.empty()) << bothStates();
    // His copy writes the team's copy after his own: kill it only once both are there.
    const std::vector<std::string> paths = {"users/" + kBo.uid + "/hosts/" + id, "groups/t1/hosts/" + id};
    ASSERT_TRUE(waitUntil(
        [&] { return std::ranges::all_of(paths, [&](const auto& p) { return bool(accounts_.document(p)); }); }, 20s))
        << id << bothStates();
    ASSERT_NE(bo_->stop(SIGKILL), -1) << bothStates();
    // The directory still shows him in a call.
    for (const std::string& path : paths) {
        auto doc = accounts_.document(path);
        ASSERT_TRUE(doc) << path;
        auto fields = (*doc)["fields"];
        fields["status"] = {{"stringValue", "call"}};
        accounts_.put_document(path, fields);
    }

    openPopover(true);
    const auto annNow = [&] { return session_->application("Orbenvaile", app_->pid(), 5s); };
    Node ask = session_->waitFor(annNow(), Role::pushButton, "Ask to join", 40s);
    ASSERT_TRUE(ask) << annNow().dump() << state();
    ASSERT_TRUE(ask.act());
    const std::string unreached = label(kBo) + "'s call cannot be reached from this computer (";
    std::string said;
    const bool told = waitUntil(
        [&] {
            Node n = annNow().findIf([&](const Node& n) {
                return n.showing() &&
                       (n.name().starts_with(unreached) || n.name().find(" did not join") != std::string::npos);
            });
            if (n) said = n.name();
            return !said.empty();
        },
        45s, 250ms);
    const auto shots = std::filesystem::path(ORBENVAILE_SCREENSHOTS);
    std::filesystem::create_directories(shots);
    run("DISPLAY=" + xvfb_->display() + " /usr/bin/import -window root '" + (shots / "knock-unreached.png").string() +
        "'");
    std::printf("knock: Ann reads \"%s\"\n", said.c_str());
    ASSERT_TRUE(told) << annNow().dump() << state();
    EXPECT_TRUE(said.starts_with(unreached) && said.ends_with(").")) << said;
    EXPECT_EQ(said.find("did not join"), std::string::npos) << said;
    // Nothing of a call is left behind, and nothing was kept in the history.
    EXPECT_TRUE(
        waitUntil([&] { return bool(session_->waitFor(annNow(), Role::pushButton, "Ask to join", 100ms)); }, 20s))
        << annNow().dump();
    EXPECT_TRUE(history(app_->home()).empty()) << lines(history(app_->home()));
}

}  // namespace
}  // namespace app_e2e
