#include <gtest/gtest.h>

#include <cctype>

#include "CallFakes.hpp"
#include "Orbenvaile/calls/LiveHostCalls.hpp"

namespace Orbenvaile::calls::testing {
namespace {

// A call request from the host side, of the person `who` ("bo" is Bo) from their device.
live::ApprovalRequest hostRequest(std::uint64_t id, const std::string& who, bool joinCall = false) {
    live::ApprovalRequest r;
    r.id = id;
    r.name = who;
    r.name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(r.name[0])));
    r.call = true;
    r.address = "10.0.0.9:5000";
    r.account = live::ApprovalAccount{.deviceId = who + "-device", .uid = who + "-uid"};
    r.joinCall = joinCall;
    return r;
}

// Makes this Mac the hub of a connected call with `who`, who rang with request 4 and came in as
// session 5.
void carryCallWith(Rig& rig, LiveHostCalls& calls, const std::string& who) {
    const auto request = hostRequest(4, who);
    calls.incomingCallRequest(request);
    const auto answered = start(rig.driver->answerJoinRequest("approval-4", true));
    rig.clock.runPending();
    live::ViewerInfo session;
    session.session = 5;
    session.isCall = true;
    session.device = live::DeviceRecord{who + "-uid", std::nullopt, {}};
    calls.joinCallSession(session, request.name);
    rig.journal.clear();
    rig.events.clear();
}

// The host side holds the hooks before the driver exists; a hook used before whoever makes both
// says the driver is ready stops the program in debug builds, naming the hook.
TEST(LiveHostCallsTest, AHookUsedBeforeTheDriverIsReadyStopsTheProgram) {
    Rig rig;
    LiveHostCalls calls(*rig.driver);
    EXPECT_DEBUG_DEATH(calls.incomingCallRequest(hostRequest(7, "bo")),
                       "incomingCallRequest.*the host side used the call driver before it was made");
    EXPECT_DEBUG_DEATH((void)calls.callSessionClosed(5), "callSessionClosed.*before it was made");
    calls.ready();
    EXPECT_FALSE(calls.callSessionClosed(5));
}

TEST(LiveHostCallsTest, TheHostSidesRequestsRingAndResolve) {
    Rig rig;
    rig.addPerson("bo", "Bo");
    LiveHostCalls calls(*rig.driver);
    calls.ready();
    calls.incomingCallRequest(hostRequest(7, "bo"));
    ASSERT_TRUE(rig.driver->call());
    EXPECT_EQ(rig.all<events::IncomingCallOffered>().at(0).call.caller.id, "bo");
    calls.callRequestResolved(7, live::ApprovalOutcome::timedOut);
    EXPECT_FALSE(rig.driver->call());
    EXPECT_EQ(rig.all<events::MissedCallEvent>().size(), 1u);
}

TEST(LiveHostCallsTest, CallSessionsJoinAndLeaveThroughTheHostSide) {
    Rig rig;
    rig.addPerson("bo", "Bo");
    LiveHostCalls calls(*rig.driver);
    calls.ready();
    live::ViewerInfo stray;
    stray.session = 9;
    stray.isCall = true;
    calls.joinCallSession(stray, "Someone");  // no call: closed
    EXPECT_EQ(rig.journal, std::vector<std::string>{"close_viewer 9 no call"});
    EXPECT_FALSE(calls.callSessionClosed(9));

    carryCallWith(rig, calls, "bo");
    EXPECT_EQ(rig.driver->call()->sessions.at(5), "bo");
    EXPECT_EQ(calls.cameraName(5), "Bo");
    EXPECT_TRUE(calls.callSessionClosed(5));
    EXPECT_FALSE(rig.driver->call());
}

TEST(LiveHostCallsTest, TheRingIntoACallFlagDecidesWhatARequestBecomes) {
    struct Row {
        const char* what;
        bool carrying;  // this Mac is the hub of a connected call
        bool joinCall;
    };
    const Row rows[] = {{"a ring", false, false},
                        {"a ring into Bo's running call", false, true},
                        {"a knock on the carried call", true, false},
                        {"a ring into another call while carrying one", true, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Rig rig;
        rig.addPerson("bo", "Bo");
        rig.addPerson("cy", "Cy");
        LiveHostCalls calls(*rig.driver);
        calls.ready();
        if (row.carrying) carryCallWith(rig, calls, "cy");
        calls.incomingCallRequest(hostRequest(8, "bo", row.joinCall));
        ASSERT_TRUE(rig.driver->call());
        const auto& call = *rig.driver->call();
        if (row.carrying) {
            EXPECT_TRUE(call.isHub);
            EXPECT_EQ(call.waiting.count(8), row.joinCall ? 0u : 1u);
            EXPECT_EQ(rig.journal, row.joinCall ? std::vector<std::string>{"deny 8"} : std::vector<std::string>{});
            continue;
        }
        EXPECT_TRUE(rig.journal.empty());
        EXPECT_EQ(call.isHub, !row.joinCall);
        EXPECT_EQ(call.hubUID, row.joinCall ? "bo-uid" : "me-uid");
        EXPECT_EQ(call.hubMacID, row.joinCall ? std::optional<std::string>("bo-device") : std::nullopt);
        ASSERT_EQ(rig.all<events::IncomingCallOffered>().size(), 1u);
        EXPECT_EQ(rig.all<events::IncomingCallOffered>()[0].call.addedToCall, row.joinCall);
    }
}

TEST(LiveHostCallsTest, AcceptingARingIntoACallKnocksOnItsHubAndDeniesTheRingOnceIn) {
    Rig rig;
    rig.addPerson("bo", "Bo");
    rig.directory.macRecords["bo"].id = "bo-device";  // Bo's call runs on the Mac that rang
    LiveHostCalls calls(*rig.driver);
    calls.ready();
    calls.incomingCallRequest(hostRequest(8, "bo", true));
    const auto answered = start(rig.driver->answerJoinRequest("approval-8", true));
    rig.clock.runPending();
    ASSERT_TRUE(answered->done);
    ASSERT_EQ(rig.viewers.opened.size(), 1u);
    const auto& link = rig.viewers.opened[0];
    EXPECT_EQ(link.viewerID, "call-link-bo");
    EXPECT_EQ(link.options.host, "10.0.0.2");
    EXPECT_EQ(link.options.controlPort, 47800);
    EXPECT_FALSE(link.options.joinCall);
    EXPECT_TRUE(rig.journal.empty());  // the ring is not answered while knocking
    rig.driver->callLinkUpdated("call-link-bo");
    EXPECT_EQ(rig.journal.front(), "deny 8");
    EXPECT_EQ(rig.driver->call()->snapshot.phase, CallPhase::connected);
}

TEST(LiveHostCallsTest, AShareMessageFromACallSessionOpensTheSharersScreen) {
    Rig rig;
    rig.addPerson("bo", "Bo");
    rig.addPerson("cy", "Cy");
    LiveHostCalls calls(*rig.driver);
    calls.ready();
    carryCallWith(rig, calls, "cy");
    oe::ViewerInfo cy;
    cy.session = 5;
    cy.remoteAddress = "[fe80::1]:6000";
    rig.host.host->viewerList = {cy};

    live::ShareInfo share;
    share.port = 47801;
    share.invitation = std::vector<std::uint8_t>{'0', 'f', 0xff};
    share.name = "Cy's Laptop";
    share.hostKey = std::vector<std::uint8_t>(65, 7);
    struct Row {
        const char* what;
        void (*drop)(live::ShareInfo&);
    };
    const Row incomplete[] = {{"no port", [](live::ShareInfo& m) { m.port.reset(); }},
                              {"no invitation", [](live::ShareInfo& m) { m.invitation.reset(); }},
                              {"no host key", [](live::ShareInfo& m) { m.hostKey.reset(); }}};
    for (const auto& row : incomplete) {
        auto message = share;
        row.drop(message);
        calls.handleCallShare(5, message);
        EXPECT_TRUE(rig.viewers.opened.empty()) << row.what;
    }
    calls.handleCallShare(6, share);  // not a session of the call
    EXPECT_TRUE(rig.viewers.opened.empty());

    calls.handleCallShare(5, share);
    ASSERT_EQ(rig.viewers.opened.size(), 1u);
    const auto& spec = rig.viewers.opened[0];
    EXPECT_EQ(spec.viewerID, "call-share-cy");
    EXPECT_EQ(spec.personID, "cy");
    EXPECT_EQ(spec.name, "Cys Laptop");
    EXPECT_EQ(spec.options.host, "fe80::1");
    EXPECT_EQ(spec.options.controlPort, 47801);
    EXPECT_EQ(spec.options.trustedHostKey, Bytes(65, 7));
    EXPECT_EQ(spec.options.guest, (GuestCredential{"Me", "0f\xef\xbf\xbd"}));
    EXPECT_EQ(rig.driver->call()->snapshot.sharerID, "cy");

    // A new share from the same person replaces the one shown.
    calls.handleCallShare(5, share);
    EXPECT_EQ(rig.journal, std::vector<std::string>{"end_viewer call-share-cy"});
    EXPECT_EQ(rig.viewers.opened.size(), 2u);
}

}  // namespace
}  // namespace Orbenvaile::calls::testing
