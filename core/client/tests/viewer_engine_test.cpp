// The viewer engine against a real host engine on loopback, and against a stand-in host for the
// moments before a host answers.
#include <gtest/gtest.h>

#include <thread>

#include "scripted_host.hpp"
#include "viewer_engine_fixture.hpp"
#include "engine/wipe_text.hpp"
#include "orbenvaile/client/functions/free_functions.hpp"
#include "orbenvaile/session/host_machine.hpp"
#include "orbenvaile/session/password_forms.hpp"

namespace orbenvaile::client {
namespace {

using test::ScriptedHost;
using test::ViewerEngineFixture;
using namespace std::chrono_literals;

using ViewerEngineTest = ViewerEngineFixture;

Bytes frame_bytes(std::uint32_t id, std::size_t size) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + id * 7);
    return b;
}

std::vector<std::string> without(const std::vector<std::string>& states, std::initializer_list<const char*> skip) {
    std::vector<std::string> out;
    for (const auto& s : states) {
        bool keep = true;
        for (const char* k : skip) keep = keep && s != k;
        if (keep) out.push_back(s);
    }
    return out;
}

TEST_F(ViewerEngineTest, ConnectChecksTheHostKeyFirstThenTheAccountsKey) {
    ScriptedHost silent(ScriptedHost::Behaviour::Silent);
    struct Row {
        const char* name;
        bool key;
        bool account;
        bool identity;
        std::optional<std::string> error;
    };
    const Row rows[] = {
        {"no key, account without identity", false, true, false, "the host's key is required (D9)"},
        {"no key, guest", false, false, true, "the host's key is required (D9)"},
        {"account without identity", true, true, false, "an account needs its key"},
        {"guest with an identity it does not use", true, false, true, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        model::ViewerOptions o;
        o.host = "127.0.0.1";
        o.control_port = silent.port();
        if (row.key) o.trusted_host_key = device->public_key();
        if (row.account) o.credential = model::ViewerCredential{model::ViewerCredential::Account{"uid", std::nullopt}};
        else o.credential = model::ViewerCredential{model::ViewerCredential::Guest{"Ann", "abcd-efgh"}};
        auto made = engine::ViewerEngine::connect(o, row.identity ? device : nullptr,
                                                  std::make_shared<test::ViewerEvents>(),
                                                  std::make_shared<test::MediaRecorder>());
        if (row.error) {
            ASSERT_FALSE(made.ok());
            const auto* invalid = std::get_if<model::EngineError::InvalidArgument>(&made.error().value);
            ASSERT_NE(invalid, nullptr);
            EXPECT_EQ(invalid->reason, *row.error);
        } else {
            ASSERT_TRUE(made.ok());
            made.value()->stop();
            EXPECT_TRUE(made.value()->task_for_testing().join_blocking().ok());
        }
    }
}

// A guest and an account device that needs no password, one after the other on one host.
TEST_F(ViewerEngineTest, GuestsAndAccountsConnect) {
    start_host();
    for (auto options : {guest_options(), account_options()}) {
        viewer_events = std::make_shared<test::ViewerEvents>();
        connect(options);
        ASSERT_TRUE(viewer_events->wait_state("streaming")) << testing::PrintToString(viewer_events->states());
        viewer->stop();
        EXPECT_TRUE(viewer->task_for_testing().join_blocking().ok());
        ASSERT_TRUE(viewer_events->wait_state("closed"));
        EXPECT_EQ(viewer_events->states(),
                  (std::vector<std::string>{"connecting", "waiting", "streaming", "closed: stopped"}));
    }
}

// A device of this Mac's own account types the password when asked: a version-3 host is given it
// in a new attempt, an ov/1 host in the live connection's access exchange.
TEST_F(ViewerEngineTest, OwnDevicesGiveThePasswordWhenAsked) {
    save_password("right");
    accounts_are_owners = true;
    start_host();
    struct Row {
        model::ProtocolVersion protocol;
        std::vector<std::string> states;
    };
    const Row rows[] = {
        {model::ProtocolVersion::V3,
         {"connecting", "reconnecting 0: this Mac's Quorel password is needed", "connecting", "waiting", "streaming"}},
        {model::ProtocolVersion::Ov1, {"connecting", "waiting", "streaming"}},
    };
    for (const auto& row : rows) {
        viewer_events = std::make_shared<test::ViewerEvents>();
        viewer_events->on_each = [](engine::ViewerEngine& v, const model::ViewerEvent& e) {
            if (std::holds_alternative<model::ViewerEvent::PasswordNeeded>(e.value)) v.provide_password("right");
        };
        connect(account_options(row.protocol));
        ASSERT_TRUE(viewer_events->wait_state("streaming")) << testing::PrintToString(viewer_events->states());
        EXPECT_EQ(viewer_events->states(), row.states);
        EXPECT_EQ(viewer_events->of<model::ViewerEvent::PasswordNeeded>().size(), 1u);
        viewer->stop();
        EXPECT_TRUE(viewer->task_for_testing().join_blocking().ok());
    }
}

// An own-devices password is the bytes as typed: a viewer that derives from a decomposed typing
// is admitted under ov/1 by a host whose record was made from the same typing, an earlier record
// of that typing included. A version-3 host also tries the NFC form of what was sent, so a
// password set in NFC is taken there in either spelling.
TEST_F(ViewerEngineTest, OwnDevicesPasswordsAreTheBytesAsTyped) {
    const std::string composed = "caf\u00e9 noir";
    const std::string decomposed = "cafe\u0301 noir";
    accounts_are_owners = true;
    start_host();
    struct Row {
        const char* name;
        std::string set;
        bool old_record;  // written by hand as the hash of `set`, as an earlier record may be
        model::ProtocolVersion protocol;
        std::string typed;
    };
    const Row rows[] = {
        {"set decomposed, ov/1", decomposed, false, model::ProtocolVersion::Ov1, decomposed},
        {"earlier record of the decomposed text, ov/1", decomposed, true, model::ProtocolVersion::Ov1, decomposed},
        {"set in NFC, ov/1", composed, false, model::ProtocolVersion::Ov1, composed},
        {"set decomposed, version 3", decomposed, false, model::ProtocolVersion::V3, decomposed},
        {"set in NFC, version 3, typed the same", composed, false, model::ProtocolVersion::V3, composed},
        {"set in NFC, version 3, typed decomposed", composed, false, model::ProtocolVersion::V3, decomposed},
    };
    for (const auto& row : rows) {
        if (row.old_record) {
            save_password(row.set);
        } else {
            ASSERT_TRUE(functions::set_own_devices_password(*secrets, row.set).ok()) << row.name;
        }
        ASSERT_TRUE(host->reload_password().ok()) << row.name;
        viewer_events = std::make_shared<test::ViewerEvents>();
        viewer_events->on_each = [typed = row.typed](engine::ViewerEngine& v, const model::ViewerEvent& e) {
            if (std::holds_alternative<model::ViewerEvent::PasswordNeeded>(e.value)) v.provide_password(typed);
        };
        connect(account_options(row.protocol));
        // The row's work: a version-3 viewer connects twice, the second time with the password, which
        // the host derives in each form it tries; an ov/1 viewer derives it once. Each connection has
        // the host's ten seconds to authenticate, and each derivation is given as long again.
        const bool v3 = row.protocol == model::ProtocolVersion::V3;
        const std::size_t connections = v3 ? 2 : 1;
        const std::size_t derivations = v3 ? session::password::check_forms(row.typed).size() : 1;
        const auto auth = std::chrono::microseconds(session::kAuthTimeoutUs);
        const auto bound =
            std::chrono::duration_cast<std::chrono::milliseconds>(auth * connections + auth * derivations);
        // A wrong password is asked for again until the host's wait closes the session.
        EXPECT_TRUE(viewer_events->wait(
            [](const auto& all) {
                for (const auto& e : all)
                    if (const auto* s = test::state_of(e);
                        s && (test::describe(*s) == "streaming" || test::describe(*s).starts_with("closed")))
                        return true;
                return false;
            },
            bound))
            << row.name;
        EXPECT_EQ(viewer_events->states().back(), "streaming")
            << row.name << ": " << testing::PrintToString(viewer_events->states());
        viewer->stop();
        EXPECT_TRUE(viewer->task_for_testing().join_blocking().ok());
    }
}

TEST_F(ViewerEngineTest, AWrongPasswordIsAskedAgainThenTheHostsWaitEndsTheSession) {
    save_password("right");
    accounts_are_owners = true;
    start_host();
    viewer_events->on_each = [](engine::ViewerEngine& v, const model::ViewerEvent& e) {
        if (std::holds_alternative<model::ViewerEvent::PasswordNeeded>(e.value)) v.provide_password("wrong");
    };
    connect(account_options());
    ASSERT_TRUE(viewer_events->wait_state("closed"));
    const auto states = viewer_events->states();
    ASSERT_EQ(states.size(), 6u) << testing::PrintToString(states);
    EXPECT_EQ(states[1], "reconnecting 0: this Mac's Quorel password is needed");
    EXPECT_EQ(states[3], "reconnecting 0: wrong Quorel password");
    EXPECT_TRUE(states[5].starts_with("closed: too many wrong Quorel passwords; try again in ")) << states[5];
    EXPECT_TRUE(states[5].ends_with(" s")) << states[5];
    const auto asked = viewer_events->of<model::ViewerEvent::PasswordNeeded>();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_FALSE(asked[0].wrong);
    EXPECT_TRUE(asked[1].wrong);
}

// Frames of a screen stream arrive whole, in order, with the stream's codec.
TEST_F(ViewerEngineTest, VideoArrivesWholeAndInOrder) {
    const auto session = guest_streaming();
    ASSERT_TRUE(session);
    constexpr std::uint32_t kFrames = 60;
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        const Bytes frame = frame_bytes(i, i == 0 ? 120'000 : 6'000 + i * 50);
        // Never more than four frames ahead of what the sink has taken: the queue to the
        // platform holds eight, and a sink left behind (its thread waiting for a processor) is
        // the drop-to-a-keyframe case, tested on its own.
        if (i >= 4) {
            ASSERT_TRUE(media->wait_frames(i - 4)) << "the sink took " << media->frames().size() << " of " << i << " frames";
        }
        ASSERT_EQ(host->submit_video(*session, frame, i == 0), i);
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(media->wait_frames(kFrames)) << test::stream_seen(media->frames().size(), viewer->stats());
    const auto frames = media->frames();
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        EXPECT_EQ(frames[i].id, i);
        EXPECT_EQ(frames[i].data, frame_bytes(i, i == 0 ? 120'000 : 6'000 + i * 50)) << i;
        EXPECT_EQ(frames[i].is_keyframe, i == 0);
        EXPECT_EQ(frames[i].codec, "hevc");
    }
    const auto stats = viewer->stats();
    EXPECT_EQ(stats.frames_delivered, kFrames);
    EXPECT_EQ(stats.frames_lost, 0u);
    EXPECT_GT(stats.bytes_received, 120'000u);
    EXPECT_EQ(stats.path, "direct");
}

TEST_F(ViewerEngineTest, InputAndMicrophoneReachTheHost) {
    const auto session = guest_streaming();
    ASSERT_TRUE(session);
    viewer->send_input(model::InputEvent{model::InputEvent::Key{42, true, false, 0}});
    host->set_audio(*session, model::AudioState{std::nullopt, std::nullopt, true});  // the host takes a microphone
    ASSERT_TRUE(test::eventually([&] { return !viewer_events->of<model::ViewerEvent::AudioState>().empty(); }));
    const Bytes opus(80, 0x21);
    viewer->send_audio(opus);
    viewer->send_audio(opus);
    ASSERT_TRUE(events->wait_for<model::HostEvent::Input>());
    const auto input = events->of<model::HostEvent::Input>()[0];
    EXPECT_EQ(input.session, *session);
    const auto* key = std::get_if<model::InputEvent::Key>(&input.event.value);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->code, 42);
    ASSERT_TRUE(events->wait_for<model::HostEvent::Audio>(2));
    const auto audio = events->of<model::HostEvent::Audio>();
    EXPECT_EQ(audio[0].packet.stream, 1);
    EXPECT_EQ(audio[0].packet.seq, 0);
    EXPECT_EQ(audio[1].packet.seq, 1);
    EXPECT_EQ(audio[1].packet.payload, opus);
}

TEST_F(ViewerEngineTest, AHostStopGivesTheViewerItsReason) {
    start_host();
    connect(account_options());
    ASSERT_TRUE(viewer_events->wait_state("streaming"));
    host->stop();
    ASSERT_TRUE(viewer_events->wait_state("closed"));
    EXPECT_EQ(viewer_events->states(),
              (std::vector<std::string>{"connecting", "waiting", "streaming", "closed: host stopped"}));
    EXPECT_TRUE(viewer->task_for_testing().join_blocking().ok());
}

TEST_F(ViewerEngineTest, StopTwiceGivesOneClosed) {
    start_host();
    connect(guest_options());
    ASSERT_TRUE(viewer_events->wait_state("streaming"));
    viewer->stop();
    viewer->stop();
    EXPECT_TRUE(viewer->task_for_testing().join_blocking().ok());
    viewer->stop();
    ASSERT_TRUE(viewer_events->wait_state("closed"));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(viewer_events->states(),
              (std::vector<std::string>{"connecting", "waiting", "streaming", "closed: stopped"}));
}

// Held inside its first callback until the test lets it go on.
class HeldViewerListener final : public engine::ViewerListener {
public:
    explicit HeldViewerListener(std::shared_ptr<test::Gate> gate) : gate_(std::move(gate)) {}
    void on_event(model::ViewerEvent) override {
        if (std::exchange(first_, false)) gate_->wait();
    }

private:
    std::shared_ptr<test::Gate> gate_;
    bool first_ = true;
};

// The engine's last owner waits, as it lets go, for both delivery threads to end: the media
// thread held in a frame's callback after the stop, or the event thread held in an event's, holds
// the release up, and the callback object has been let go once the release is back.
TEST_F(ViewerEngineTest, ReleaseWaitsForBothDeliveryThreadsToEnd) {
    const auto session = guest_streaming();
    ASSERT_TRUE(session);
    {
        auto gate = std::make_shared<test::Gate>();
        media->gate = gate;
        ASSERT_TRUE(host->submit_video(*session, frame_bytes(0, 6'000), true).has_value());
        ASSERT_TRUE(gate->someone_waiting());
        viewer->stop();
        ASSERT_TRUE(viewer->task_for_testing().join_blocking().ok());
        std::weak_ptr<test::MediaRecorder> sink = media;
        media.reset();
        EXPECT_FALSE(test::returns_while_held(*gate, [&] { viewer.reset(); }))
            << "the engine was gone while its media sink was still being called";
        EXPECT_TRUE(sink.expired());
    }
    {
        auto gate = std::make_shared<test::Gate>();
        auto listener = std::make_shared<HeldViewerListener>(gate);
        std::weak_ptr<HeldViewerListener> held = listener;
        auto made = engine::ViewerEngine::connect(guest_options(), device, std::move(listener),
                                                  std::make_shared<test::MediaRecorder>());
        ASSERT_TRUE(made.ok());
        viewer = std::move(made.value());
        ASSERT_TRUE(gate->someone_waiting());
        viewer->stop();
        ASSERT_TRUE(viewer->task_for_testing().join_blocking().ok());
        EXPECT_FALSE(test::returns_while_held(*gate, [&] { viewer.reset(); }))
            << "the engine was gone while its listener was still being called";
        EXPECT_TRUE(held.expired());
    }
}

// A stop while a retry waits ends the session at once, without another attempt.
TEST_F(ViewerEngineTest, StopWhileARetryWaitsClosesAtOnce) {
    auto unused = std::make_unique<ScriptedHost>(ScriptedHost::Behaviour::CloseAtOnce);
    const std::uint16_t port = unused->port();
    unused.reset();  // nothing listens there now
    model::ViewerOptions o = guest_options(port);
    o.trusted_host_key = device->public_key();
    o.credential = model::ViewerCredential{model::ViewerCredential::Account{"uid", std::nullopt}};
    connect(o);
    ASSERT_TRUE(viewer_events->wait_state("reconnecting"));
    viewer->stop();
    EXPECT_TRUE(viewer->task_for_testing().join_blocking().ok());
    // Events reach the listener on its own thread, possibly after the task has ended.
    ASSERT_TRUE(viewer_events->wait_state("closed"));
    const auto states = viewer_events->states();
    ASSERT_EQ(states.size(), 3u) << testing::PrintToString(states);
    EXPECT_EQ(states[2], "closed: stopped");
    EXPECT_TRUE(states[1].starts_with("reconnecting 2000: cannot reach the other side: ")) << states[1];
}

// A host that came back on another port is reached by the next attempt once the engine is told
// where it now listens; the attempt before still went to the old port.
TEST_F(ViewerEngineTest, ARetryGoesWhereTheHostNowListens) {
    start_host();
    auto gone = std::make_unique<ScriptedHost>(ScriptedHost::Behaviour::CloseAtOnce);
    const std::uint16_t old_port = gone->port();
    gone.reset();  // nothing listens there now
    const std::uint16_t new_port = host->control_port();
    viewer_events->on_each = [new_port](engine::ViewerEngine& v, const model::ViewerEvent& e) {
        const auto* s = test::state_of(e);
        if (!s || !std::holds_alternative<model::ViewerState::Reconnecting>(s->value)) return;
        v.set_host("127.0.0.1", new_port);
        v.wake();  // the retry's wait itself is not what is tested
    };
    connect(account_options(model::ProtocolVersion::V3, old_port));
    ASSERT_TRUE(viewer_events->wait([](const auto& events) {
        for (const auto& state : test::states_of(events))
            if (state == "streaming" || state.starts_with("closed")) return true;
        return false;
    }));
    const auto states = viewer_events->states();
    ASSERT_EQ(states.size(), 5u) << testing::PrintToString(states);
    EXPECT_TRUE(states[1].starts_with("reconnecting 2000: cannot reach the other side: ")) << states[1];
    EXPECT_EQ(std::vector<std::string>(states.begin() + 2, states.end()),
              (std::vector<std::string>{"connecting", "waiting", "streaming"}));
    EXPECT_TRUE(host_session());
}

// Before the host's welcome nothing the person asks for goes out: the host has seen the hello only.
TEST_F(ViewerEngineTest, RequestsBeforeTheWelcomeAreDropped) {
    ScriptedHost silent(ScriptedHost::Behaviour::Silent);
    model::ViewerOptions o = account_options(model::ProtocolVersion::Ov1, 1);
    o.control_port = silent.port();
    o.trusted_host_key = device->public_key();
    o.call = true;
    o.camera = true;
    o.clipboard = true;
    connect(o);
    ASSERT_TRUE(test::eventually([&] { return !silent.received().empty(); }));
    std::this_thread::sleep_for(50ms);
    const std::size_t hello = silent.received().size();

    viewer->send_input(model::InputEvent{model::InputEvent::Key{1, true, false, 0}});
    viewer->send_clipboard("copied");
    viewer->send_draw(model::DrawPiece{1, {}, true});
    viewer->set_audio_state(model::AudioState{true, true, true});
    viewer->send_audio(Bytes(40, 1));
    viewer->set_video_paused(true);
    viewer->set_watches_load(true);
    viewer->share(model::ShareInfo{});
    viewer->call_add("uid-2", "Bo");
    viewer->set_curtain(true);
    viewer->set_camera(true);
    viewer->submit_camera(Bytes(500, 2), true);
    viewer->request_keyframe();
    viewer->frame_undecodable();
    viewer->resize(800, 600);  // kept for after the welcome
    EXPECT_FALSE(viewer->sends_camera());
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(silent.received().size(), hello);

    const auto stats = viewer->stats();
    EXPECT_EQ(stats.frames_delivered, 0u);
    EXPECT_EQ(stats.keyframe_requests, 0u);
    EXPECT_EQ(stats.bytes_received, 0u);
    EXPECT_EQ(stats.round_trip_ms, 30.0);
    EXPECT_EQ(stats.path, "direct");
    EXPECT_FALSE(stats.clock_offset_ms);
    EXPECT_FALSE(stats.control_through_relay);
    EXPECT_FALSE(stats.host_build);
    EXPECT_FALSE(stats.host_can_control);
}

// Sizes given before the welcome: only the last is sent, once, right after the welcome.
TEST_F(ViewerEngineTest, OnlyTheLastSizeBeforeTheWelcomeIsSentAfterIt) {
    start_host();
    events->on_approval = nullptr;  // the person at the host has not answered yet
    connect(guest_options());
    ASSERT_TRUE(viewer_events->wait_state("waiting"));
    viewer->resize(800, 600);
    viewer->resize(1024, 768);
    ASSERT_TRUE(events->wait_for<model::HostEvent::ApprovalRequested>());
    host->approve(events->of<model::HostEvent::ApprovalRequested>()[0].request.id, true);
    ASSERT_TRUE(viewer_events->wait_state("streaming"));
    ASSERT_TRUE(events->wait_for<model::HostEvent::Resize>());
    std::this_thread::sleep_for(50ms);
    const auto resized = events->of<model::HostEvent::Resize>();
    ASSERT_EQ(resized.size(), 1u);
    EXPECT_EQ(resized[0].width, 1024);
    EXPECT_EQ(resized[0].height, 768);
    const auto session = host_session();
    ASSERT_TRUE(session);
    EXPECT_EQ(host->requested_size(*session), (model::DisplaySize{1024, 768}));
}

// ---- What follows a close ----

// Each row is one session: how its host behaves, what closes it, and the states the listener
// sees, the connecting, waiting and streaming of every attempt left out. A retry
// that waits is woken at once, so the rows do not wait two seconds each.
TEST_F(ViewerEngineTest, ReconnectionTable) {
    enum class Host { Closes, Unreachable, Real };
    struct Row {
        const char* name;
        Host host;
        bool guest = false;
        bool call = false;
        std::vector<std::string> host_closes;  // reasons the real host gives, one per session
        std::vector<std::string> states;
        bool wrong_key = false;  // the viewer pins another key than the host's
        std::size_t attempts = 0;  // how many times it connects, when that matters
    };
    const std::string refused = "cannot reach the other side: Connection refused";
    const std::string peer_closed = "the other side closed the connection";
    const Row rows[] = {
        {"an account is tried three times before it was ever up", Host::Closes, false, false, {},
         {"reconnecting 2000: " + peer_closed, "reconnecting 2000: " + peer_closed, "closed: " + peer_closed}},
        {"likewise an unreachable host", Host::Unreachable, false, false, {},
         {"reconnecting 2000: " + refused, "reconnecting 2000: " + refused, "closed: " + refused}},
        {"a guest ends at its first close", Host::Closes, true, false, {}, {"closed: " + peer_closed}},
        {"a call ends at its first close", Host::Closes, false, true, {}, {"closed: " + peer_closed}},
        {"once up, transient drops are retried without limit", Host::Real, false, false,
         {"connection lost: one", "connection lost: two", "connection lost: three", "connection lost: four"},
         {"reconnecting 2000: connection lost: one", "reconnecting 2000: connection lost: two",
          "reconnecting 2000: connection lost: three", "reconnecting 2000: connection lost: four"}},
        {"a refused address is final even after the session was up", Host::Real, false, false,
         {"the host refused your address: 10.0.0.9"}, {"closed: the host refused your address: 10.0.0.9"}},
        {"a reason that is not transient is final", Host::Real, false, false, {"nobody at the host answered"},
         {"closed: nobody at the host answered"}},
        {"a guest's drop is final", Host::Real, true, false, {"connection lost: gone"}, {"closed: connection lost: gone"}},
        {"a wrong password waits for the person", Host::Real, false, false, {"wrong Quorel password"},
         {"reconnecting 0: wrong Quorel password"}},
        {"a password lockout is final with the host's text", Host::Real, false, false,
         {"too many wrong Quorel passwords; try again in 7 s"},
         {"closed: too many wrong Quorel passwords; try again in 7 s"}},
        {"a host without a password is final", Host::Real, false, false,
         {"choose a Quorel password at that Mac first: it takes no new device without one"},
         {"closed: choose a Quorel password at that Mac first: it takes no new device without one"}},
        {"a host that cannot be verified is tried once more at once, silently", Host::Real, false, false, {},
         {"closed: the host identity could not be verified"}, true, 2},
        {"a guest is not tried again when the host cannot be verified", Host::Real, true, false, {},
         {"closed: the host identity could not be verified"}, true, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<ScriptedHost> scripted;
        std::uint16_t port = 0;
        if (row.host == Host::Real) {
            // A fresh host for each row: its hello limit counts this address's sessions.
            if (host) {
                host->stop();
                (void)host->task_for_testing().join_blocking();
            }
            events = std::make_shared<test::HostEvents>();
            start_host();
        } else {
            scripted = std::make_unique<ScriptedHost>(ScriptedHost::Behaviour::CloseAtOnce);
            port = scripted->port();
            if (row.host == Host::Unreachable) scripted.reset();
        }
        model::ViewerOptions o = row.guest ? guest_options(port) : account_options(model::ProtocolVersion::V3, port);
        o.trusted_host_key = row.host == Host::Real && !row.wrong_key ? signer->public_key() : device->public_key();
        o.call = row.call;

        viewer_events = std::make_shared<test::ViewerEvents>();
        viewer_events->on_each = [](engine::ViewerEngine& v, const model::ViewerEvent& e) {
            const auto* s = test::state_of(e);
            if (s && std::holds_alternative<model::ViewerState::Reconnecting>(s->value)) v.wake();
        };
        connect(o);
        for (std::size_t i = 0; i < row.host_closes.size(); ++i) {
            ASSERT_TRUE(viewer_events->wait_state("streaming", i + 1));
            const auto session = host_session(i + 1);
            ASSERT_TRUE(session);
            host->close_viewer(*session, row.host_closes[i]);
            ASSERT_TRUE(viewer_events->wait_state(row.states[i].substr(0, row.states[i].find(':'))));
        }
        ASSERT_TRUE(viewer_events->wait([&](const auto& events) {
            return without(test::states_of(events), {"connecting", "waiting", "streaming"}).size() >= row.states.size();
        }));
        std::this_thread::sleep_for(20ms);  // nothing further may follow a final close
        EXPECT_EQ(without(viewer_events->states(), {"connecting", "waiting", "streaming"}), row.states);
        if (row.attempts != 0) {
            const auto states = viewer_events->states();
            EXPECT_EQ(static_cast<std::size_t>(std::count(states.begin(), states.end(), "connecting")), row.attempts);
        }
        viewer->stop();
        EXPECT_TRUE(viewer->task_for_testing().join_blocking().ok());
    }
}

// ---- Faults mended ----

// A password's text is wiped over its whole allocation: characters a longer text left past the
// end are gone too.
TEST(ViewerPassword, AWipedTextLeavesNothingInItsAllocation) {
    std::string typed;
    typed.reserve(64);
    typed = "correct horse battery staple";
    typed.resize(7);  // corrected: the rest stays in the allocation
    const std::size_t capacity = typed.capacity();
    const char* storage = typed.data();
    engine::wipe_text(typed);
    EXPECT_TRUE(typed.empty());
    ASSERT_EQ(typed.data(), storage);
    EXPECT_EQ(std::string_view(storage, capacity), std::string(capacity, '\0'));
}

// A keyframe the sink cannot take while video is being dropped asks for another one; otherwise
// the video would wait for a keyframe that the host has no reason to send.
TEST_F(ViewerEngineTest, ARefusedKeyframeAsksForAnother) {
    media->gate = std::make_shared<test::Gate>();
    const auto session = guest_streaming();
    ASSERT_TRUE(session);
    ASSERT_EQ(host->submit_video(*session, frame_bytes(0, 3000), true), 0u);
    ASSERT_TRUE(media->gate->someone_waiting());  // the sink holds frame 0
    for (std::uint32_t i = 1; i <= 9; ++i) {  // 8 wait in the queue, the 9th is refused
        host->submit_video(*session, frame_bytes(i, 2000), false);
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(test::eventually([&] { return viewer->stats().frames_dropped_for_platform >= 1; }));
    ASSERT_TRUE(test::eventually([&] { return viewer->stats().keyframe_requests >= 1; }));
    std::this_thread::sleep_for(40ms);
    const std::uint64_t dropped = viewer->stats().frames_dropped_for_platform;
    host->submit_video(*session, frame_bytes(10, 3000), true);  // refused too: the queue is still full
    ASSERT_TRUE(test::eventually([&] { return viewer->stats().frames_dropped_for_platform > dropped; }));
    const std::uint64_t asked = viewer->stats().keyframe_requests;
    // The receiver goes on asking until a keyframe is handed over.
    EXPECT_TRUE(test::eventually([&] { return viewer->stats().keyframe_requests > asked + 1; }));
    media->gate->open();
    ASSERT_TRUE(media->wait_frames(9));  // frame 0 and the eight that waited
    std::this_thread::sleep_for(20ms);
    host->submit_video(*session, frame_bytes(11, 3000), true);
    ASSERT_TRUE(test::eventually([&] {
        const auto f = media->frames();
        return !f.empty() && f.back().id == 11;
    }));
}

// A decoder that was rebuilt asks for a keyframe even when the receiver holds no partial frame.
TEST_F(ViewerEngineTest, RequestKeyframeAlwaysAsks) {
    const auto session = guest_streaming();
    ASSERT_TRUE(session);
    for (std::uint32_t i = 0; i < 3; ++i) host->submit_video(*session, frame_bytes(i, 4000), i == 0);
    ASSERT_TRUE(media->wait_frames(3));
    (void)host->frame_decision(*session, false);
    EXPECT_EQ(viewer->stats().keyframe_requests, 0u);
    viewer->request_keyframe();
    ASSERT_TRUE(test::eventually([&] { return viewer->stats().keyframe_requests >= 1; }));
    EXPECT_EQ(viewer->stats().frames_lost, 0u);
    EXPECT_TRUE(test::eventually([&] { return host->frame_decision(*session, false).force_keyframe; }));
}

// The ring's end is written before the connection of the attempt that stop closed goes away.
TEST_F(ViewerEngineTest, StopRingingReachesTheHostBeforeTheConnectionGoes) {
    start_host();
    events->on_approval = nullptr;  // nobody answers: the call rings
    model::ViewerOptions o = account_options(model::ProtocolVersion::Ov1);
    o.call = true;
    connect(o);
    ASSERT_TRUE(viewer_events->wait_state("waiting"));
    ASSERT_TRUE(events->wait_for<model::HostEvent::ApprovalRequested>());
    const std::uint64_t request = events->of<model::HostEvent::ApprovalRequested>()[0].request.id;
    viewer->stop_ringing(true);
    EXPECT_TRUE(viewer->task_for_testing().join_blocking().ok());
    ASSERT_TRUE(viewer_events->wait_state("closed"));
    EXPECT_EQ(viewer_events->states(), (std::vector<std::string>{"connecting", "waiting", "closed: stopped"}));
    ASSERT_TRUE(events->wait_for<model::HostEvent::ApprovalResolved>());
    EXPECT_TRUE(test::eventually([&] { return host->ring_answered_elsewhere(request); }));
}

// A camera switched on before the welcome is told to the host as soon as the call streams; its
// frames then go out as chunks on the camera stream.
TEST_F(ViewerEngineTest, ACameraSwitchedOnEarlyIsToldWhenTheCallStreams) {
    model::HostOptions options = loopback_options();
    options.camera = true;
    start_host(options);
    model::ViewerOptions o = account_options(model::ProtocolVersion::Ov1);
    o.call = true;
    o.camera = true;
    o.control_status = true;
    connect(o);
    viewer->set_camera(true);  // before the welcome: kept, told when streaming starts
    ASSERT_TRUE(viewer_events->wait_state("streaming"));
    EXPECT_TRUE(viewer->sends_camera());
    ASSERT_TRUE(events->wait_for<model::HostEvent::CameraState>());
    EXPECT_TRUE(events->of<model::HostEvent::CameraState>()[0].on);
    viewer->submit_camera(Bytes(3000, 7), true);
    ASSERT_TRUE(events->wait_for<model::HostEvent::CameraFrame>());
    EXPECT_EQ(events->of<model::HostEvent::CameraFrame>()[0].frame.data, Bytes(3000, 7));

}

// However the task ends, the listener is told that the session is over.
TEST_F(ViewerEngineTest, AnAbnormalEndStillGivesClosed) {
    start_host();
    connect(guest_options());
    ASSERT_TRUE(viewer_events->wait_state("streaming"));
    viewer->fail_task_for_testing("out of memory");
    auto ended = viewer->task_for_testing().join_blocking();
    ASSERT_FALSE(ended.ok());
    EXPECT_EQ(ended.error(), "out of memory");
    ASSERT_TRUE(viewer_events->wait_state("closed"));
    EXPECT_EQ(viewer_events->states().back(), "closed: the viewer engine stopped: out of memory");
    viewer->stop();  // changes nothing
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(viewer_events->states().size(), 4u);
}

}  // namespace
}  // namespace orbenvaile::client

namespace orbenvaile::client {
namespace {

// The person at the host says no, or took a ring into a call but could not reach it: on either
// protocol the viewer ends with the host's sentence and its kind, at once, without trying again
// (a ring is a call, and a call is never tried again).
TEST_F(ViewerEngineTest, ADeclinedRequestEndsWithTheHostsSentence) {
    struct Row {
        bool unreached;
        bool call;
        const char* sentence;
        model::CloseKind kind;
    };
    const Row rows[] = {
        {false, false, "the person at the host said no", model::CloseKind::Declined},
        {false, true, "the person at the host said no", model::CloseKind::Declined},
        {true, true, "they could not connect to the call", model::CloseKind::Unreachable},
    };
    for (const auto& row : rows) {
        for (auto protocol : {model::ProtocolVersion::V3, model::ProtocolVersion::Ov1}) {
            SCOPED_TRACE(protocol == model::ProtocolVersion::V3 ? "v3" : "ov/1");
            SCOPED_TRACE(std::string(row.sentence) + (row.call ? " (call)" : ""));
            if (host) {
                host->stop();
                (void)host->task_for_testing().join_blocking();
            }
            events = std::make_shared<test::HostEvents>();
            start_host();
            std::weak_ptr<engine::HostEngine> weak = host;
            events->on_approval = [weak, unreached = row.unreached](const model::ApprovalRequest& r) {
                const auto h = weak.lock();
                if (!h) return;
                if (unreached) {
                    h->deny_unreached(r.id);
                } else {
                    h->deny(r.id);
                }
            };
            viewer_events = std::make_shared<test::ViewerEvents>();
            model::ViewerOptions options = account_options(protocol);
            options.call = row.call;
            connect(options);
            ASSERT_TRUE(viewer_events->wait_state("closed"));
            EXPECT_EQ(viewer_events->states(),
                      (std::vector<std::string>{"connecting", "waiting", std::string("closed: ") + row.sentence}));
            const auto closed =
                std::get<model::ViewerState::Closed>(viewer_events->of<model::ViewerEvent::State>().back().state.value);
            EXPECT_EQ(closed.kind, row.kind);
            viewer->stop();
            (void)viewer->task_for_testing().join_blocking();
        }
    }
}

}  // namespace
}  // namespace orbenvaile::client
