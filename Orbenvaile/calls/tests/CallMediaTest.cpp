// Links and hosted call sessions, screen sharing in a call, cameras and the call audio.
#include <gtest/gtest.h>

#include "CallFakes.hpp"

namespace Orbenvaile::calls::testing {
namespace {

oe::ViewerInfo viewer(std::uint64_t session, const std::string& uid) {
    oe::ViewerInfo v;
    v.session = session;
    v.remoteAddress = "10.0.0.5:6000";
    v.device = oe::DeviceRecord{uid, std::nullopt, {}};
    return v;
}

struct HubTest : ::testing::Test {
    Rig rig;
    void SetUp() override {
        rig.addPerson("bo", "Bo");
        rig.driver->incomingCallRequest(callRequest(7, "bo-uid", "Bo"));
        const auto out = start(rig.driver->answerJoinRequest("approval-7", true));
        rig.clock.runPending();
        rig.host.host->viewerList = {viewer(3, "bo-uid")};
        rig.driver->joinCallSession(viewer(3, "bo-uid"), "Bo");
        rig.journal.clear();
    }
};

TEST(Links, APersonWithTwoPhonesGetsTwoPhoneLinksAndOnePush) {
    Rig rig;
    rig.config.relayHost = "relay.example";
    rig.config.hasRelayKey = true;
    rig.config.pushURL = "https://push.example/ring";
    rig.driver = std::make_unique<CallDriver>(CallDriver::Deps{
        *rig.main, rig.clock, rig.machines, rig.host, rig.viewers, rig.directory, &rig.account, rig.media, rig.config,
        [&](CoreEvent e) { rig.events.push_back(std::move(e)); }, [&](const std::string& l) { rig.logs.push_back(l); }});
    rig.addPerson("bo", "Bo");
    rig.directory.credential.reset();  // nobody registered at Bo's Mac
    oe::PhoneRecord p1, p2;
    p1.id = "p1";
    p2.id = "p2";
    rig.directory.phoneRecords["bo-uid"] = {p1, p2};
    rig.directory.macRecords.clear();
    const auto out = start(rig.driver->placeCall("bo", false));
    rig.clock.runPending();
    ASSERT_TRUE(out->done);
    EXPECT_FALSE(out->error);
    ASSERT_EQ(rig.viewers.opened.size(), 2u);
    EXPECT_EQ(rig.viewers.opened[0].viewerID, "call-link-bo#p1");
    EXPECT_EQ(rig.viewers.opened[1].viewerID, "call-link-bo#p2");
    EXPECT_EQ(rig.viewers.opened[0].options.host, "");
    EXPECT_EQ(rig.viewers.opened[0].options.account, (AccountCredential{"me-uid", std::nullopt}));
    EXPECT_EQ(rig.viewers.opened[0].options.fallback, std::make_pair(std::string("relay.example"), std::uint16_t{3478}));
    EXPECT_EQ(rig.account.rings, std::vector<std::vector<std::string>>{{"bo-uid"}});
    EXPECT_EQ(rig.logs.back(), "call: 1 phone(s) of Bo woken");

    // Bo answers on the second phone: the first stops ringing as answered elsewhere.
    rig.driver->callLinkUpdated("call-link-bo#p2");
    EXPECT_EQ(rig.journal, (std::vector<std::string>{"stop_ringing call-link-bo#p1 elsewhere",
                                                      "end_viewer call-link-bo#p1"}));
    EXPECT_EQ(rig.driver->call()->snapshot.phase, CallPhase::connected);
}

TEST_F(HubTest, SessionsPlayAsStreamsInAscendingOrder) {
    rig.addPerson("cy", "Cy");
    rig.addPerson("dee", "Dee");
    rig.driver->joinCallSession(viewer(9, "cy-uid"), "Cy");
    rig.driver->joinCallSession(viewer(4, "dee-uid"), "Dee");
    rig.driver->joinCallSession(viewer(7, "zed-uid"), "Zed");
    EXPECT_EQ(rig.host.callSessions, (std::vector<std::uint64_t>{3, 4, 7, 9}));
    EXPECT_TRUE(rig.host.player);
    EXPECT_EQ(rig.driver->call()->sessions.at(7), "uid-zed-uid");
    EXPECT_EQ(rig.driver->cameraName(9), "Cy");
    rig.driver->callSessionClosed(3);
    EXPECT_EQ(rig.host.callSessions, (std::vector<std::uint64_t>{4, 7, 9}));
    // The hub's microphone goes to every session as stream 1.
    ASSERT_TRUE(rig.media.mic);
    rig.media.mic->onPacket(Bytes{1, 2});
    EXPECT_EQ(rig.host.host->audioPackets, (std::map<std::uint64_t, int>{{4, 1}, {7, 1}, {9, 1}}));
}

// The microphone stops when the driver goes; what it still delivers then is routed over the
// driver's targets, which must outlive it.
TEST_F(HubTest, APacketWhileTheDriverGoesStillFindsItsTargets) {
    ASSERT_TRUE(rig.media.mic);
    rig.media.mic->packetWhileStopping = Bytes{1, 2};
    rig.driver.reset();
    EXPECT_EQ(rig.host.host->audioPackets, (std::map<std::uint64_t, int>{{3, 1}}));
}

TEST_F(HubTest, TheLastSessionLeavingEndsTheCallAndAGuestIsNamedByItsName) {
    oe::ViewerInfo guest;
    guest.session = 5;
    rig.driver->joinCallSession(guest, "Gus");
    EXPECT_EQ(rig.driver->call()->sessions.at(5), "guest-Gus");
    EXPECT_TRUE(rig.driver->callSessionClosed(5));
    EXPECT_TRUE(rig.driver->call());
    EXPECT_FALSE(rig.driver->callSessionClosed(42));
    EXPECT_TRUE(rig.driver->callSessionClosed(3));
    EXPECT_FALSE(rig.driver->call());
}

TEST_F(HubTest, AddRequestsFromSessionsAreRungInButNeverThisMacsOwnAccount) {
    rig.driver->callAddRequested(3, "me-uid", "Me");
    rig.driver->callAddRequested(99, "cy-uid", "Cy");
    rig.clock.runPending();
    EXPECT_TRUE(rig.viewers.opened.empty());
    rig.addPerson("cy", "Cy");
    rig.driver->callAddRequested(3, "cy-uid", "Cy");
    rig.clock.runPending();
    ASSERT_EQ(rig.viewers.opened.size(), 1u);
    EXPECT_TRUE(rig.viewers.opened[0].options.joinCall);
    EXPECT_EQ(rig.driver->call()->snapshot.invited, std::vector<std::string>{"cy"});
    EXPECT_NE(std::find(rig.logs.begin(), rig.logs.end(), "call: bo asks to add Cy"), rig.logs.end());
}

TEST_F(HubTest, HangingUpWhileSomeoneIsRungInSaysTheyDidNotJoinBeforeTheTeardown) {
    rig.addPerson("cy", "Cy");
    rig.driver->callAddRequested(3, "cy-uid", "Cy");
    rig.clock.runPending();
    ASSERT_EQ(rig.viewers.opened.size(), 1u);
    rig.journal.clear();
    rig.driver->hangUp();
    EXPECT_EQ(rig.failures(), std::vector<std::string>{"Cy did not join (hung up)."});
    EXPECT_EQ(rig.journal.front(), "stop_ringing call-link-cy");
    EXPECT_FALSE(rig.driver->call());
}

TEST_F(HubTest, HangingUpTheHubClosesItsSessionsAndStopsTheirPlayer) {
    rig.driver->hangUp();
    EXPECT_EQ(rig.journal,
              (std::vector<std::string>{"close_viewer 3 call ended", "call_audio 0", "player_stop"}));
}

TEST(Share, HostPartsRatesAndInvitations) {
    const std::vector<std::pair<std::string, std::string>> hosts = {
        {"10.0.0.5:6000", "10.0.0.5"},       {"[fe80::1]:6000", "fe80::1"},
        {"relay.example:3478 (relay)", "relay.example"}, {"nocolon", ""}};
    for (const auto& [address, host] : hosts) EXPECT_EQ(hostPart(address), host) << address;
    EXPECT_EQ(streamRate(0.25), 1u);
    EXPECT_EQ(streamRate(29.5), 30u);
    EXPECT_EQ(streamRate(0), 1u);
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 17);
    EXPECT_EQ(invitationText(bytes), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(repairedUTF8(Bytes{'a', 0xff, 'b'}), "a\uFFFDb");
}

TEST(Share, SharingNeedsAConnectedCall) {
    Rig rig;
    const auto out = start(rig.driver->shareScreenInCall(true));
    rig.clock.runPending();
    EXPECT_EQ(out->error, CoreError::notAllowed("Screen sharing needs a connected call."));
}

TEST_F(HubTest, TheHubSharesWithEverySessionAndLateJoinersAtTheSettingsRate) {
    rig.directory.fps = 29.5;
    const auto on = start(rig.driver->shareScreenInCall(true));
    rig.clock.runPending();
    EXPECT_FALSE(on->error);
    EXPECT_EQ(rig.host.streaming, (std::map<std::uint64_t, std::uint32_t>{{3, 30}}));
    rig.host.host->viewerList.push_back(viewer(4, "cy-uid"));
    rig.driver->joinCallSession(viewer(4, "cy-uid"), "Cy");
    EXPECT_EQ(rig.host.streaming.count(4), 1u);
    const auto off = start(rig.driver->shareScreenInCall(false));
    rig.clock.runPending();
    EXPECT_TRUE(rig.host.streaming.empty());
    EXPECT_FALSE(rig.driver->call()->snapshot.isSharingScreen);
}

// The share's picture cannot go on: the share stops as the switch stops it, the strip no longer
// says it shares, and the person is told, once only; a share the person ended from the desktop
// stops the same way, with nothing to tell.
TEST(Share, AShareWhosePictureCannotGoOnStopsAndSaysWhy) {
    const std::string lost = "Screen sharing stopped: this computer has no display that can be shared.";
    for (const auto& [hub, notice] : {std::pair<bool, std::optional<std::string>>{true, lost}, {false, lost},
                                      {true, std::nullopt}, {false, std::nullopt}}) {
        SCOPED_TRACE(hub ? "this computer carries the call" : "a participant");
        SCOPED_TRACE(notice ? "told" : "ended by the person");
        Rig rig;
        rig.addPerson("bo", "Bo");
        if (hub) {
            rig.driver->incomingCallRequest(callRequest(7, "bo-uid", "Bo"));
            const auto answered = start(rig.driver->answerJoinRequest("approval-7", true));
            rig.clock.runPending();
            rig.host.host->viewerList = {viewer(3, "bo-uid")};
            rig.driver->joinCallSession(viewer(3, "bo-uid"), "Bo");
        } else {
            rig.machines.scripted = true;
            const auto placed = start(rig.driver->placeCall("bo", false));
            rig.clock.runPending();
            rig.machines.last->state_ = {oe::CallMachineState::connected{}};
            rig.driver->callLinkUpdated("call-link-bo");
        }
        // Not sharing: nothing to stop.
        rig.driver->screenShareLost(notice);
        EXPECT_TRUE(rig.failures().empty());

        const auto on = start(rig.driver->shareScreenInCall(true));
        rig.clock.runPending();
        ASSERT_FALSE(on->error);
        rig.host.invited = {12};  // the hub came in with the invitation
        const auto published = rig.all<events::Call>().size();
        rig.journal.clear();
        rig.driver->screenShareLost(notice);
        EXPECT_FALSE(rig.driver->call()->snapshot.isSharingScreen);
        ASSERT_GT(rig.all<events::Call>().size(), published);
        EXPECT_FALSE(rig.all<events::Call>().back().snapshot.isSharingScreen);
        EXPECT_EQ(rig.failures(), notice ? std::vector<std::string>{*notice} : std::vector<std::string>{});
        if (hub) {
            EXPECT_TRUE(rig.host.streaming.empty());
        } else {
            EXPECT_EQ(rig.host.host->invitations.back(), std::vector<Bytes>{});
            EXPECT_EQ(std::count(rig.journal.begin(), rig.journal.end(), "close_viewer 12 stopped sharing"), 1);
        }
        // The share's other streams report the same loss: said once.
        rig.driver->screenShareLost(notice);
        EXPECT_EQ(rig.failures().size(), notice ? 1u : 0u);
    }
}

TEST_F(HubTest, AParticipantsShareMessageOpensAShareViewerWithItsInvitation) {
    oe::ShareInfo share;
    share.port = 47801;
    share.invitation = Bytes{'a', 'b'};
    share.hostKey = Bytes(65, 4);
    share.name = "Bo's <Mac>";
    auto stopped = share;
    stopped.port.reset();
    rig.driver->handleCallShare(3, stopped);
    EXPECT_TRUE(rig.viewers.opened.empty());
    rig.driver->handleCallShare(3, share);
    ASSERT_EQ(rig.viewers.opened.size(), 1u);
    const auto& spec = rig.viewers.opened[0];
    EXPECT_EQ(spec.viewerID, "call-share-bo");
    EXPECT_EQ(spec.logSuffix, "");
    EXPECT_EQ(spec.name, "Bos Mac");
    EXPECT_FALSE(spec.isCall);
    EXPECT_EQ(spec.options.host, "10.0.0.5");
    EXPECT_EQ(spec.options.guest, (GuestCredential{"Me", "ab"}));
    EXPECT_FALSE(spec.options.call || spec.options.audio || spec.options.camera);
    EXPECT_EQ(rig.driver->call()->snapshot.sharerID, "bo");
}

TEST(Share, AParticipantHandsOutANewInvitationEachTime) {
    Rig rig;
    rig.addPerson("bo", "Bo");
    const auto placed = start(rig.driver->placeCall("bo", false));
    rig.clock.runPending();
    rig.driver->callLinkUpdated("call-link-bo");
    for (std::uint8_t round = 1; round <= 2; ++round) {
        rig.media.random.fill(round);
        const auto on = start(rig.driver->shareScreenInCall(true));
        rig.clock.runPending();
        ASSERT_FALSE(on->error);
        const auto& shares = rig.viewers.engines.at("call-link-bo")->shares;
        ASSERT_EQ(shares.size(), round);
        const std::string code(shares.back().invitation->begin(), shares.back().invitation->end());
        std::string expected;
        for (int i = 0; i < 16; ++i) expected += round == 1 ? "01" : "02";
        EXPECT_EQ(code, expected);
        EXPECT_EQ(shares.back().port, 47800);
        EXPECT_EQ(rig.host.host->invitations.back(), std::vector<Bytes>{*shares.back().invitation});
    }
}

// A call's end takes every session that came in through it along: the participant's screen that
// the hub watches ends on both sides, whoever hangs up.
TEST_F(HubTest, AParticipantsSharedScreenEndsWithTheCallOnTheHub) {
    oe::ShareInfo share;
    share.port = 47801;
    share.invitation = Bytes{'a', 'b'};
    share.hostKey = Bytes(65, 4);
    rig.driver->handleCallShare(3, share);
    ASSERT_TRUE(rig.viewers.has("call-share-bo"));
    rig.journal.clear();
    rig.driver->hangUp();
    EXPECT_FALSE(rig.viewers.has("call-share-bo"));
    EXPECT_EQ(std::count(rig.journal.begin(), rig.journal.end(), "end_viewer call-share-bo"), 1);

    // A share that its sharer stopped before the end is not ended a second time.
    Rig again;
    again.addPerson("bo", "Bo");
    again.driver->incomingCallRequest(callRequest(7, "bo-uid", "Bo"));
    const auto out = start(again.driver->answerJoinRequest("approval-7", true));
    again.clock.runPending();
    again.host.host->viewerList = {viewer(3, "bo-uid")};
    again.driver->joinCallSession(viewer(3, "bo-uid"), "Bo");
    again.driver->handleCallShare(3, share);
    again.viewers.end("call-share-bo");
    again.journal.clear();
    again.driver->hangUp();
    EXPECT_EQ(std::count(again.journal.begin(), again.journal.end(), "end_viewer call-share-bo"), 0);
}

TEST(Share, ThoseWatchingAParticipantsShareAreClosedWhenTheCallEnds) {
    for (const bool hubHangsUp : {false, true}) {
        SCOPED_TRACE(hubHangsUp ? "the hub hangs up" : "this Mac hangs up");
        Rig rig;
        rig.machines.scripted = true;
        rig.addPerson("bo", "Bo");
        const auto placed = start(rig.driver->placeCall("bo", false));
        rig.clock.runPending();
        rig.machines.last->state_ = {oe::CallMachineState::connected{}};
        rig.driver->callLinkUpdated("call-link-bo");
        const auto on = start(rig.driver->shareScreenInCall(true));
        rig.clock.runPending();
        ASSERT_FALSE(on->error);
        rig.host.invited = {12};  // the hub came in with the invitation
        rig.journal.clear();
        if (hubHangsUp) {
            rig.machines.last->queued = {E{E::ended{oe::CallEndReason::hungUp}}};
            rig.driver->syncCall();
        } else {
            rig.driver->hangUp();
        }
        EXPECT_FALSE(rig.driver->call());
        EXPECT_EQ(rig.host.host->invitations.back(), std::vector<Bytes>{});
        EXPECT_EQ(std::count(rig.journal.begin(), rig.journal.end(), "close_viewer 12 call ended"), 1);
    }
}

struct CameraTest : HubTest {
    void connectLink(const std::string& personID) {
        auto link = std::make_shared<CallLink>();
        link->id = "call-link-" + personID;
        link->personID = personID;
        link->engine = std::make_shared<FakeLinkEngine>(rig.journal, link->id);
        link->isStreaming = link->everStreamed = true;
        rig.driver->call()->links[personID] = link;
        engines[personID] = std::static_pointer_cast<FakeLinkEngine>(link->engine);
    }
    std::map<std::string, std::shared_ptr<FakeLinkEngine>> engines;
};

TEST_F(CameraTest, TargetsAreToldOnlyOfChangesAndAKeyframeFollowsANewOn) {
    // Off while never told on: nobody is told anything.
    rig.driver->publishCall();
    EXPECT_TRUE(rig.host.host->cameraStates.empty());

    const auto on = start(rig.driver->setCamera(true));
    rig.clock.runPending();
    ASSERT_TRUE(rig.media.camera);
    const auto camera = rig.media.camera;
    EXPECT_TRUE(camera->onPreview());
    EXPECT_EQ(rig.host.host->cameraStates[3], std::vector<bool>{true});
    EXPECT_EQ(rig.media.camera->keyframes, 1);

    rig.driver->publishCall();  // nothing changed: nobody told, no keyframe
    EXPECT_EQ(rig.host.host->cameraStates[3], std::vector<bool>{true});
    EXPECT_EQ(rig.media.camera->keyframes, 1);

    connectLink("cy");  // a newcomer hears on and a keyframe follows
    rig.driver->publishCall();
    EXPECT_EQ(engines["cy"]->cameraStates, std::vector<bool>{true});
    EXPECT_EQ(rig.media.camera->keyframes, 2);

    const auto off = start(rig.driver->setCamera(false));
    rig.clock.runPending();
    EXPECT_EQ(rig.host.host->cameraStates[3], (std::vector<bool>{true, false}));
    EXPECT_EQ(engines["cy"]->cameraStates, (std::vector<bool>{true, false}));
    EXPECT_FALSE(rig.driver->cameraRunning());
    EXPECT_FALSE(camera->started);
    EXPECT_FALSE(camera->onPreview());  // a preview already on its way is not shown
}

TEST_F(CameraTest, TheListIsSelfThenNamesThenKeys) {
    rig.driver->remoteCameraChanged("session-9", true, "Cy");
    rig.driver->remoteCameraChanged("link|a|1", true, "Ann");
    rig.driver->remoteCameraChanged("session-3", true, "Cy");
    const auto on = start(rig.driver->setCamera(true));
    rig.clock.runPending();
    const auto cameras = rig.all<events::Call>().back().snapshot.cameras;
    EXPECT_EQ(cameras, (std::vector<CallCamera>{{"self", "You", true},
                                                {"link|a|1", "Ann", false},
                                                {"session-3", "Cy", false},
                                                {"session-9", "Cy", false}}));
    EXPECT_TRUE(rig.all<events::Call>().back().snapshot.isCameraOn);
    rig.driver->remoteCameraChanged("session-77", false, "");
    EXPECT_EQ(rig.all<events::Call>().back().snapshot.cameras.size(), 4u);
}

TEST_F(CameraTest, CameraTexts) {
    Rig idle;
    const auto noCall = start(idle.driver->setCamera(true));
    idle.clock.runPending();
    EXPECT_EQ(noCall->error, CoreError::notAllowed("The camera is for calls."));

    rig.media.cameraAccess = Permission::denied;
    const auto denied = start(rig.driver->setCamera(true));
    rig.clock.runPending();
    EXPECT_EQ(denied->error, CoreError::notAllowed(
                                 "Orbenvaile needs Camera permission: System Settings > Privacy & Security > Camera."));
    EXPECT_FALSE(rig.all<events::Call>().back().snapshot.isCameraOn);

    rig.media.cameraAccess = Permission::granted;
    struct Row {
        CameraFailure failure;
        std::string text;
    };
    const std::vector<Row> rows = {
        {CameraFailure(CameraFailure::Kind::noCamera, "busy"),
         "The camera could not be opened: another app may be using it."},
        {CameraFailure(CameraFailure::Kind::other, "broken pipe"), "The camera could not be opened: broken pipe"},
        {CameraFailure(CameraFailure::Kind::notAllowed, "no"),
         "Orbenvaile needs Camera permission: System Settings > Privacy & Security > Camera."},
    };
    for (const auto& row : rows) {
        rig.events.clear();
        rig.media.cameraFailure = row.failure;
        const auto on = start(rig.driver->setCamera(true));
        rig.clock.runPending();
        EXPECT_FALSE(on->error);
        EXPECT_EQ(rig.failures(), std::vector<std::string>{row.text});
        EXPECT_FALSE(rig.driver->cameraRunning());
        EXPECT_FALSE(rig.all<events::Call>().back().snapshot.isCameraOn);
        EXPECT_EQ(rig.logs.back(), std::string("camera: ") + row.failure.what());
    }
}

TEST(Audio, TheMicrophoneFollowsTheRouteAndTheMuteSwitch) {
    Rig rig;
    int first = 0, second = 0;
    auto& audio = rig.driver->audio();
    audio.start([&](const Bytes&) { ++first; });
    audio.stop();
    rig.clock.runPending();
    EXPECT_FALSE(audio.capturing());  // the answer came after the stop

    audio.start([&](const Bytes&) { ++first; });
    rig.clock.runPending();
    ASSERT_TRUE(audio.capturing());
    auto* mic = rig.media.mic;
    audio.start([&](const Bytes&) { ++second; });
    rig.clock.runPending();
    EXPECT_EQ(rig.media.mic, mic);  // the one capture is kept
    mic->onPacket(Bytes{1});
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    audio.setMuted(true);
    mic->onPacket(Bytes{1});
    EXPECT_EQ(second, 1);
    audio.setMuted(false);
    mic->onPacket(Bytes{1});
    EXPECT_EQ(second, 2);

    // A capture that stops by itself is replaced while the route is set.
    mic->onStopped("device gone");
    rig.clock.runPending();
    EXPECT_NE(rig.media.mic, mic);
    EXPECT_TRUE(audio.capturing());
    EXPECT_EQ(rig.logs.back(), "microphone stopped: device gone");
}

TEST(Audio, TheGateReachesTheRunningCaptureAndTheNextOne) {
    Rig rig;
    auto& audio = rig.driver->audio();
    audio.setGate(false, -50.0f);  // idle: kept for the next capture
    audio.start([](const Bytes&) {});
    rig.clock.runPending();
    ASSERT_TRUE(rig.media.mic);
    EXPECT_EQ(rig.media.mic->gates, (std::vector<std::pair<bool, float>>{{false, -50.0f}}));
    audio.setGate(true, -40.0f);
    EXPECT_EQ(rig.media.mic->gates.back(), std::make_pair(true, -40.0f));
}

TEST(Audio, ARefusedMicrophoneIsLoggedEachTimeItIsAskedFor) {
    Rig rig;
    rig.media.microphoneAllowed = false;
    auto& audio = rig.driver->audio();
    for (int i = 0; i < 2; ++i) {
        audio.start([](const Bytes&) {});
        rig.clock.runPending();
    }
    EXPECT_FALSE(audio.capturing());
    EXPECT_EQ(std::count(rig.logs.begin(), rig.logs.end(), "microphone: not allowed"), 2);
}

}  // namespace
}  // namespace Orbenvaile::calls::testing
