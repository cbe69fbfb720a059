// The real engines' adapters: host options and events carried across, password records in a
// secret store through the core, and the viewer engine's refusal as the user's sentence.
#include <gtest/gtest.h>

#include "Orbenvaile/LiveCore/EngineHosts.hpp"
#include "Orbenvaile/LiveCore/EngineViewers.hpp"
#include "Orbenvaile/model/Core.hpp"
#include "testing/live/FakeViewerEngine.hpp"

namespace Orbenvaile::live {
namespace {

namespace E = OrbenvaileEngine;

TEST(EngineHostFactoryTest, OptionsCarryEveryField) {
    HostOptions o;
    o.controlAddress = "0.0.0.0:47800";
    o.udpAddress = "0.0.0.0:0";
    o.maxViewers = 4;
    o.downloadFolder = "/home/u/Downloads";
    o.relays = {{"relay.example.net", 3478}};
    o.rendezvous = RendezvousOptions{{"relay.example.net", 3478}, std::string("\x01\x02\xff", 3), "uid-1"};
    o.build = "1.0 (7)";
    o.sendsLoad = true;
    o.callsOnly = true;
    const auto e = EngineHostFactory::engineOptions(o);
    EXPECT_EQ(e.controlAddress, "0.0.0.0:47800");
    EXPECT_EQ(e.udpAddress, "0.0.0.0:0");
    EXPECT_EQ(e.maxViewers, 4u);
    EXPECT_TRUE(e.canPrompt && e.audio && e.camera && e.sendsLoad && e.callsOnly);
    EXPECT_FALSE(e.followsViewerRelay);
    EXPECT_EQ(e.downloadFolder, "/home/u/Downloads");
    EXPECT_EQ(e.relays, (std::vector<E::RelayEndpoint>{{"relay.example.net", 3478}}));
    ASSERT_TRUE(e.rendezvous);
    EXPECT_EQ(e.rendezvous->relayKey, (E::Data{1, 2, 255}));
    EXPECT_EQ(e.rendezvous->accountUid, "uid-1");
    EXPECT_EQ(e.build, "1.0 (7)");
}

TEST(EngineHostFactoryTest, EventsCarryWhatTheHostSideReads) {
    E::ApprovalRequest r;
    r.id = 18446744073709551615ull;
    r.name = "Ann";
    r.address = "10.0.0.2:5000";
    r.account = E::ApprovalAccount{"ann@example.com", std::nullopt, "dev-1", "uid-ann", true};
    r.guest = false;
    r.call = true;
    auto requested = EngineHostFactory::liveEvent({E::HostEvent::approvalRequested{r}});
    const auto& got = std::get<host::ApprovalRequested>(requested).request;
    EXPECT_EQ(got.id, r.id);
    EXPECT_EQ(got.name, "Ann");
    EXPECT_EQ(got.address, "10.0.0.2:5000");
    EXPECT_TRUE(got.call);
    ASSERT_TRUE(got.account);
    EXPECT_EQ(got.account->uid, "uid-ann");
    EXPECT_EQ(got.account->deviceId, "dev-1");
    EXPECT_EQ(got.account->email, "ann@example.com");
    EXPECT_TRUE(got.account->owner);
    EXPECT_FALSE(got.joinCall);
    r.joinCall = true;
    EXPECT_TRUE(std::get<host::ApprovalRequested>(EngineHostFactory::liveEvent({E::HostEvent::approvalRequested{r}}))
                    .request.joinCall);

    const std::pair<E::ApprovalOutcome, ApprovalOutcome> outcomes[] = {
        {E::ApprovalOutcome::allowed, ApprovalOutcome::allowed},
        {E::ApprovalOutcome::denied, ApprovalOutcome::denied},
        {E::ApprovalOutcome::timedOut, ApprovalOutcome::timedOut},
        {E::ApprovalOutcome::withdrawn, ApprovalOutcome::withdrawn},
    };
    for (const auto& [in, out] : outcomes) {
        const auto e = EngineHostFactory::liveEvent({E::HostEvent::approvalResolved{7, in}});
        EXPECT_EQ(std::get<host::ApprovalResolved>(e).outcome, out);
    }

    const auto draw = EngineHostFactory::liveEvent({E::HostEvent::draw{3, {9, {{0.5, 0.5}, {0.25, 1}}, true}}});
    const auto& d = std::get<host::Draw>(draw);
    EXPECT_EQ(d.session, 3u);
    EXPECT_EQ(d.stroke, 9u);
    EXPECT_EQ(d.points, (std::vector<DrawPoint>{{0.5, 0.5}, {0.25, 1}}));
    EXPECT_TRUE(d.end);

    const auto audio = EngineHostFactory::liveEvent({E::HostEvent::audio{4, {1, 65535, 10, {1, 2}}}});
    EXPECT_EQ(std::get<host::Audio>(audio).packet, (AudioPacket{65535, {1, 2}}));
    EXPECT_EQ(EngineHostFactory::liveEvent({E::HostEvent::curtain{5, true}}).index(),
              HostEvent(host::Curtain{}).index());

    E::ViewerInfo v;
    v.session = 12;
    v.device = E::DeviceRecord{"uid-ann", "ann@example.com", {4, 1, 2}};
    v.isOwner = true;
    v.requestedDisplay = 3;
    v.width = 3024;
    v.height = 1964;
    v.sharesClipboard = true;
    const auto ready = std::get<host::ViewerReady>(EngineHostFactory::liveEvent({E::HostEvent::viewerReady{v}})).viewer;
    EXPECT_EQ(ready.session, 12u);
    ASSERT_TRUE(ready.device);
    EXPECT_EQ(ready.device->uid, "uid-ann");
    EXPECT_EQ(ready.device->deviceId, E::deviceId({4, 1, 2}));
    EXPECT_TRUE(ready.isOwner && ready.sharesClipboard);
    EXPECT_EQ(ready.requestedDisplay, 3u);
    EXPECT_EQ(ready.width, 3024);

    using In = OrbenvaileMedia::InputEvent;
    const std::pair<E::InputEvent, InputEvent> inputs[] = {
        {{E::InputEvent::pointer{E::PointerPhase::up, E::MouseButton::middle, 0.25, 0.5, 2, 0x20000}},
         In::Pointer{In::PointerPhase::up, In::Button::middle, 0.25, 0.5, 2, 0x20000}},
        {{E::InputEvent::pointer{E::PointerPhase::move, std::nullopt, 1, 0, 1, 0}},
         In::Pointer{In::PointerPhase::move, std::nullopt, 1, 0, 1, 0}},
        {{E::InputEvent::scroll{0.1, 0.2, -3, 4, 0x100000}}, In::Scroll{0.1, 0.2, -3, 4, 0x100000}},
        {{E::InputEvent::key{36, true, false, 0}}, In::Key{36, true, false, 0}},
        {{E::InputEvent::text{"é"}}, In::Text{"é"}},
    };
    for (const auto& [in, out] : inputs) {
        EXPECT_EQ(std::get<host::Input>(EngineHostFactory::liveEvent({E::HostEvent::input{8, in}})).event, out);
    }
}

TEST(EngineHostFactoryTest, AShareMessageIsCarriedWhole) {
    E::ShareInfo full;
    full.port = 47801;
    full.invitation = E::Data{'0', 'f'};
    full.name = "Bo";
    full.hostKey = E::Data(65, 4);
    E::ShareInfo asking;  // a message with nothing but the ask
    asking.asks = true;
    const std::pair<E::ShareInfo, ShareInfo> rows[] = {
        {full, ShareInfo{47801, std::vector<std::uint8_t>{'0', 'f'}, "Bo", std::nullopt,
                         std::vector<std::uint8_t>(65, 4)}},
        {asking, ShareInfo{std::nullopt, std::nullopt, std::nullopt, true, std::nullopt}},
        {E::ShareInfo{}, ShareInfo{}},
    };
    for (const auto& [in, out] : rows) {
        const auto e = EngineHostFactory::liveEvent({E::HostEvent::share{6, in}});
        EXPECT_EQ(std::get<host::Share>(e).session, 6u);
        EXPECT_EQ(std::get<host::Share>(e).share, out);
    }
}

TEST(EnginePasswordsTest, RecordsGoToTheSecretStore) {
    auto store = E::memorySecretStore();
    EnginePasswords passwords([store] { return store; });
    EXPECT_FALSE(passwords.ownDevicesPasswordIsSet());
    EXPECT_FALSE(passwords.curtainPasswordIsSet());
    passwords.setCurtainPassword("open sesame");
    EXPECT_TRUE(passwords.curtainPasswordIsSet());
    EXPECT_TRUE(passwords.curtainPasswordMatches("open sesame"));
    EXPECT_FALSE(passwords.curtainPasswordMatches("open"));
    passwords.setCurtainPassword("");
    EXPECT_FALSE(passwords.curtainPasswordIsSet());
    const auto code = passwords.newGuestCode();
    EXPECT_EQ(code.size(), 9u);
    EXPECT_EQ(code[4], '-');

    EnginePasswords none([] { return std::shared_ptr<E::SecretStore>(); });
    EXPECT_THROW(none.curtainPasswordIsSet(), std::runtime_error);
}

struct IgnoredEvents final : E::ViewerListener {
    void onEvent(const E::ViewerEvent&) override {}
};

TEST(EngineViewerFactoryTest, ARefusedSessionIsTheUsersSentence) {
    EngineViewerFactory factory([] { return std::shared_ptr<E::Signer>(); });
    auto options = E::ViewerOptions::init(
        "127.0.0.1", 47800, {}, E::ViewerCredential{E::ViewerCredential::guest{"Ann", "ABCD-EFGH"}}, 640, 480);
    try {
        factory.connect(options, std::make_shared<IgnoredEvents>(),
                        std::make_shared<OrbenvaileLiveTesting::NullMediaSink>());
        ADD_FAILURE() << "an empty host key was taken";
    } catch (const CoreError& e) {
        EXPECT_FALSE(e.message().empty());
    }
}

}  // namespace
}  // namespace Orbenvaile::live
