#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "host_harness.hpp"
#include "orbenvaile/wire/datagram.hpp"

namespace orbenvaile::session {
namespace {

using testing::HostHarness;
using testing::last_failure;
constexpr std::uint64_t kS = 1'000'000;

TEST(HostMachineWelcome, GrantsAndDatagramSize) {
    struct Case {
        const char* name;
        Protocol protocol;
        std::function<void(wire::Hello&)> adjust;
        std::function<void(const wire::Welcome&)> check;
    };
    const Case cases[] = {
        {"ov/1 500 is raised to 576", Protocol::Ov1, [](wire::Hello& h) { h.max_datagram_size = 500; },
         [](const wire::Welcome& w) { EXPECT_EQ(w.datagram_size, std::optional<std::uint32_t>(576)); }},
        {"ov/1 1400 is lowered to 1200", Protocol::Ov1, [](wire::Hello& h) { h.max_datagram_size = 1400; },
         [](const wire::Welcome& w) { EXPECT_EQ(w.datagram_size, std::optional<std::uint32_t>(1200)); }},
        {"ov/1 800 stays", Protocol::Ov1, [](wire::Hello& h) { h.max_datagram_size = 800; },
         [](const wire::Welcome& w) { EXPECT_EQ(w.datagram_size, std::optional<std::uint32_t>(800)); }},
        {"ov/1 none is 1200", Protocol::Ov1, {},
         [](const wire::Welcome& w) { EXPECT_EQ(w.datagram_size, std::optional<std::uint32_t>(1200)); }},
        {"version 3 gets none", Protocol::V3, [](wire::Hello& h) { h.max_datagram_size = 800; },
         [](const wire::Welcome& w) { EXPECT_FALSE(w.datagram_size.has_value()); }},
        {"asked grants", Protocol::Ov1,
         [](wire::Hello& h) {
             h.clipboard = h.pauses_video = h.adaptive_rate = h.draw = h.files = true;
         },
         [](const wire::Welcome& w) {
             EXPECT_EQ(w.clipboard, std::optional<bool>(true));
             EXPECT_EQ(w.pauses_video, std::optional<bool>(true));
             EXPECT_EQ(w.adaptive_rate, std::optional<bool>(true));
             EXPECT_EQ(w.frame_rate_limit, std::optional<bool>(true));
             EXPECT_EQ(w.draw, std::optional<bool>(true));
             EXPECT_FALSE(w.files.has_value());  // no download folder
             EXPECT_EQ(w.control, std::optional<bool>(true));
             EXPECT_EQ(w.proof.size(), 32u);
         }},
        {"camera without audio", Protocol::Ov1,
         [](wire::Hello& h) { h.camera = h.call = h.control_status = true; },
         [](const wire::Welcome& w) {
             EXPECT_EQ(w.call, std::optional<bool>(true));
             EXPECT_FALSE(w.camera.has_value());
             EXPECT_FALSE(w.audio.has_value());
         }},
    };
    for (const auto& c : cases) {
        HostHarness h;
        const auto id = h.admitted_account("192.168.1.80", c.protocol, c.adjust);
        const auto* w = h.viewer(id).last<wire::Welcome>();
        ASSERT_NE(w, nullptr) << c.name;
        SCOPED_TRACE(c.name);
        c.check(*w);
        EXPECT_EQ(w->session, h.session_of(id));
        EXPECT_NE(w->session, 0u);
    }
}

TEST(HostMachineWelcome, RelayChoice) {
    struct Case {
        const char* name;
        bool registered = false;
        std::vector<RelayEndpoint> configured{};
        bool guest = false;
        wire::RelayAddress asked;
        const char* failure = "";
        bool granted = false;
        const char* log = "";
    };
    const wire::RelayAddress ours{"relay.example", 3478};
    const wire::RelayAddress other{"elsewhere.example", 3478};
    const char* no_relay_line = "asked for a relay server this host is not registered at: no relay in its welcome";
    const Case cases[] = {
        {.name = "the registered relay: granted with a ticket",
         .registered = true,
         .asked = ours,
         .granted = true,
         .log = "asked for the relay server relay.example:3478"},
        {.name = "a guest naming the registered relay",
         .registered = true,
         .guest = true,
         .asked = ours,
         .granted = true,
         .log = "asked for the relay server relay.example:3478"},
        {.name = "a guest naming another relay",
         .registered = true,
         .guest = true,
         .asked = other,
         .log = no_relay_line},
        {.name = "an account naming a configured relay",
         .configured = {RelayEndpoint{"elsewhere.example", 3478}},
         .asked = other,
         .log = no_relay_line},
        {.name = "an account naming an unknown relay",
         .registered = true,
         .asked = other,
         .failure = "this host does not use the relay server you asked for"},
    };
    const crypto::Secret<32> notice_key(crypto::sha256(as_bytes("notice key")));
    for (const auto& c : cases) {
        HostConfig config;
        config.relays = c.configured;
        HostHarness h(config);
        if (c.registered) {
            RegisteredRelay r;
            r.host = "relay.example";
            r.port = 3478;
            r.notice_key = notice_key;
            h.host().set_registered_relay(std::move(r));
        }
        std::uint64_t id = 0;
        if (c.guest) {
            h.host().set_invitations({Bytes{'k'}});
            id = h.guest("192.168.1.85", "k", Protocol::Ov1, [&](wire::Hello& hello) { hello.relay = c.asked; });
        } else {
            id = h.admitted_account("192.168.1.85", Protocol::Ov1, [&](wire::Hello& hello) { hello.relay = c.asked; });
        }
        SCOPED_TRACE(c.name);
        const auto& v = h.viewer(id);
        EXPECT_EQ(last_failure(v), c.failure);
        const auto* w = v.last<wire::Welcome>();
        if (std::string(c.failure).empty()) {
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->relay.value_or(false), c.granted);
            EXPECT_EQ(w->relay_authorization.has_value(), c.granted);
            if (c.granted) {
                EXPECT_EQ(w->relay_authorization->ticket.size(), RelayTicket::kSize);
                ASSERT_NE(v.last<wire::PathUpdate>(), nullptr);
                EXPECT_EQ(v.last<wire::PathUpdate>()->kind, "udpRelay");
                ASSERT_EQ(h.events_of<host_out::RelayBind>().size(), 1u);
                EXPECT_EQ(h.events_of<host_out::RelayBind>()[0].session, w->session);
                // The host's refresh packets carry a MAC that only the relay can check: the
                // viewer's bind key neither checks nor makes one.
                auto media = h.host().media_for_engine(w->session, h.now());
                ASSERT_TRUE(media.has_value());
                const auto refresh = media->seal.path_packet(1'700'000'000'000);
                ASSERT_TRUE(refresh.has_value());
                const auto key = relay_refresh_key(notice_key, w->session);
                EXPECT_TRUE(transport::path_packet_valid(*refresh, key.view()));
                EXPECT_FALSE(transport::path_packet_valid(*refresh, w->relay_authorization->bind_key));
                EXPECT_FALSE(transport::path_packet_valid(*refresh, relay_refresh_key(notice_key, w->session + 1).view()));
            }
        } else {
            EXPECT_EQ(w, nullptr);
        }
        if (!std::string(c.log).empty()) {
            const auto logs = h.logs();
            EXPECT_TRUE(std::any_of(logs.begin(), logs.end(),
                                    [&](const std::string& l) { return l.find(c.log) != std::string::npos; }));
        }
    }
}

TEST(HostMachineMessages, ChecksAndEffectsAfterAdmission) {
    auto with_caps = [](wire::Hello& h) {
        h.pauses_video = h.adaptive_rate = h.draw = h.files = h.clipboard = true;
    };
    struct Case {
        const char* name;
        bool ready = false;
        std::vector<wire::ControlMessage> messages;
        std::function<void(HostHarness&, std::uint64_t id)> check;
    };
    std::vector<wire::DrawPoint> hundred(100, wire::DrawPoint{0.5, 2.0});
    const Case cases[] = {
        {.name = "ping is answered with pong",
         .messages = {wire::Ping{77}},
         .check =
             [](HostHarness& h, std::uint64_t id) {
                 const auto* p = h.viewer(id).last<wire::Pong>();
                 ASSERT_NE(p, nullptr);
                 EXPECT_EQ(p->viewer_time_ms, 77u);
                 EXPECT_EQ(p->host_time_ms, static_cast<std::uint32_t>(h.now() / 1000));
             }},
        {.name = "resize to 0 x 0, new, then the same",
         .messages = {wire::ViewSize{0, 0}, wire::ViewSize{1024, 768}, wire::ViewSize{1024, 768}},
         .check =
             [](HostHarness& h, std::uint64_t) {
                 const auto r = h.events_of<host_out::Resize>();
                 ASSERT_EQ(r.size(), 1u);
                 EXPECT_EQ(r[0].width, 1024);
             }},
        {.name = "view paused twice, then resumed",
         .ready = true,
         .messages = {wire::ViewState{true}, wire::ViewState{true}, wire::ViewState{false}},
         .check = [](HostHarness& h, std::uint64_t) { EXPECT_EQ(h.events_of<host_out::VideoPaused>().size(), 2u); }},
        {.name = "view before ready",
         .messages = {wire::ViewState{true}},
         .check = [](HostHarness& h, std::uint64_t) { EXPECT_TRUE(h.events_of<host_out::VideoPaused>().empty()); }},
        {.name = "frame rate clamps",
         .messages = {wire::FrameRatePolicy{-1.0, 0}},
         .check =
             [](HostHarness& h, std::uint64_t id) {
                 const auto* v = h.host().viewer(h.session_of(id));
                 EXPECT_EQ(v->viewer_frame_cap, std::optional<std::uint32_t>(1));
                 EXPECT_EQ(v->quiet_below, std::optional<double>(0.0));
             }},
        {.name = "frame rate 500, then neither",
         .messages = {wire::FrameRatePolicy{std::nullopt, 500}, wire::FrameRatePolicy{}},
         .check =
             [](HostHarness& h, std::uint64_t id) {
                 const auto* v = h.host().viewer(h.session_of(id));
                 EXPECT_FALSE(v->viewer_frame_cap.has_value());
                 EXPECT_FALSE(v->quiet_below.has_value());
             }},
        {.name = "draw keeps the first 64 finite points, clamped",
         .ready = true,
         .messages = {wire::Draw{7, hundred, std::nullopt}},
         .check =
             [](HostHarness& h, std::uint64_t) {
                 const auto d = h.events_of<host_out::Draw>();
                 ASSERT_EQ(d.size(), 1u);
                 EXPECT_EQ(d[0].draw.points.size(), 64u);
                 EXPECT_EQ(d[0].draw.points[0].y, 1.0);
             }},
        {.name = "input text cut and modifiers masked",
         .ready = true,
         .messages = {wire::InputEvent::text(std::string(300, 'a')),
                      wire::InputEvent(wire::Key{12, true, false, 0xFFFFFF})},
         .check =
             [](HostHarness& h, std::uint64_t) {
                 const auto in = h.events_of<host_out::Input>();
                 ASSERT_EQ(in.size(), 2u);
                 EXPECT_EQ(std::get<model::InputEvent::Text>(in[0].event.value).text.size(), 256u);
                 EXPECT_EQ(std::get<model::InputEvent::Key>(in[1].event.value).modifiers, 0x9F0000u);
             }},
        {.name = "input before ready is dropped",
         .messages = {wire::InputEvent(wire::Key{12, true, false, 0})},
         .check = [](HostHarness& h, std::uint64_t) { EXPECT_TRUE(h.events_of<host_out::Input>().empty()); }},
        {.name = "clipboard",
         .ready = true,
         .messages = {wire::Clipboard{"hi"}},
         .check = [](HostHarness& h, std::uint64_t) { EXPECT_EQ(h.events_of<host_out::Clipboard>().size(), 1u); }},
        {.name = "a file before ready",
         .messages = {wire::FileChunk{4, "a.txt", 1, std::nullopt, std::nullopt, Bytes{1}}},
         .check =
             [](HostHarness& h, std::uint64_t id) {
                 const auto* ack = h.viewer(id).last<wire::FileAck>();
                 ASSERT_NE(ack, nullptr);
                 EXPECT_EQ(ack->id, 4u);
                 EXPECT_EQ(ack->error, std::optional<std::string>("the session is still starting; drop it again"));
                 EXPECT_TRUE(h.events_of<host_out::FileChunk>().empty());
             }},
        {.name = "callAdd outside a call",
         .messages = {wire::CallAdd{"abc", "Ann"}},
         .check = [](HostHarness& h, std::uint64_t) { EXPECT_TRUE(h.events_of<host_out::CallAdd>().empty()); }},
        {.name = "a second hello",
         .messages = {wire::Hello{}},
         .check =
             [](HostHarness& h, std::uint64_t id) {
                 EXPECT_TRUE(h.viewer(id).closed);
                 EXPECT_EQ(h.host().viewer(h.session_of(id)), nullptr);
                 EXPECT_TRUE(h.events_of<host_out::ViewerClosed>().empty());  // it was never ready
             }},
        {.name = "a second hello when ready",
         .ready = true,
         .messages = {wire::Hello{}},
         .check =
             [](HostHarness& h, std::uint64_t) {
                 const auto closed = h.events_of<host_out::ViewerClosed>();
                 ASSERT_EQ(closed.size(), 1u);
                 EXPECT_EQ(closed[0].reason, "a second hello");
             }},
    };
    HostConfig config;
    config.takes_files = true;
    for (const auto& c : cases) {
        HostHarness h(config);
        const auto id = h.admitted_account("192.168.1.81", Protocol::Ov1, with_caps);
        if (c.ready) h.ready(id);
        h.clear_events();
        for (const auto& m : c.messages) h.send(id, m);
        SCOPED_TRACE(c.name);
        c.check(h, id);
    }
}

TEST(HostMachineMessages, OneControllerAtATime) {
    HostHarness h;
    auto caps = [](wire::Hello& hello) { hello.control_status = true; };
    const auto a = h.admitted_account("192.168.1.90", Protocol::Ov1, caps);
    const auto b = h.admitted_account("192.168.1.91", Protocol::Ov1, caps);
    h.ready(a);
    h.ready(b);
    const wire::InputEvent key(wire::Key{1, true, false, 0});
    struct Step {
        const char* name;
        std::uint64_t who;
        std::uint64_t advance_us = 0;
        bool raised = false;
        bool refusal_logged = false;  // said when the viewer is told, not for each held-back event
    };
    const Step steps[] = {
        {.name = "A takes control", .who = a, .raised = true},
        {.name = "B is held back", .who = b, .advance_us = 1, .refusal_logged = true},
        {.name = "B again, told only once", .who = b, .advance_us = kS},
        {.name = "A keeps control", .who = a, .advance_us = kS, .raised = true},
        {.name = "B 3 s after A's last input", .who = b, .advance_us = 3 * kS, .raised = true},
        {.name = "A is held back now", .who = a, .advance_us = 1, .refusal_logged = true},
    };
    for (const auto& s : steps) {
        h.advance(s.advance_us);
        h.clear_events();
        h.send(s.who, key);
        EXPECT_EQ(h.events_of<host_out::Input>().size(), s.raised ? 1u : 0u) << s.name;
        const auto logs = h.logs();
        const bool logged = std::any_of(logs.begin(), logs.end(), [](const std::string& l) {
            return l.find("input refused, another viewer is in control (told the viewer)") != std::string::npos;
        });
        EXPECT_EQ(logged, s.refusal_logged) << s.name;
    }
    auto told = [](const testing::FakeViewer& v) {
        std::vector<bool> out;
        for (const auto& m : v.received)
            if (const auto* st = m.get<wire::ControlStatus>(); st && st->another_viewer_in_control)
                out.push_back(*st->another_viewer_in_control);
        return out;
    };
    EXPECT_EQ(told(h.viewer(b)), (std::vector<bool>{true, false}));
    EXPECT_EQ(told(h.viewer(a)), (std::vector<bool>{true}));
}

TEST(HostMachineIntake, AudioAndCameraBudgets) {
    HostHarness h(HostHarness::call_config());
    const auto a = h.admitted_account("192.168.1.100", Protocol::Ov1, HostHarness::camera_call);
    const auto b = h.admitted_account("192.168.1.101", Protocol::Ov1, HostHarness::camera_call);
    h.ready(a);
    h.ready(b);
    const auto session = h.session_of(a);
    h.host().set_audio(session, wire::AudioState{std::nullopt, std::nullopt, true}, h.now());
    h.pump();
    EXPECT_NE(h.viewer(a).last<wire::AudioState>(), nullptr);
    auto audio = [&](std::uint8_t stream) {
        return wire::datagram::encode(
            wire::Datagram(wire::Datagram::StreamPayload{stream, 0, 5, wire::ByteSlice(Bytes(40, 1))}));
    };
    auto camera = [&](std::uint16_t frame_id) {
        Bytes chunk = {1, static_cast<std::uint8_t>(frame_id >> 8), static_cast<std::uint8_t>(frame_id), 0, 1, 1};
        chunk.resize(chunk.size() + 100, 9);
        return wire::datagram::encode(
            wire::Datagram(wire::Datagram::StreamPayload{255, 0, 5, wire::ByteSlice(std::move(chunk))}));
    };
    struct Case {
        const char* name;
        std::function<Bytes(int)> datagram;
        int count;
        std::uint64_t then_advance_us;
        std::size_t raised;
        std::size_t raised_after;
    };
    const Case cases[] = {
        {"51 audio packets at once", [&](int) { return audio(1); }, 51, 10'000, 50, 1},
        {"250 camera frames of 100 bytes exhaust the burst",
         [&](int i) { return camera(static_cast<std::uint16_t>(i)); }, 251, 4'800, 250, 1},
    };
    for (const auto& c : cases) {
        h.clear_events();
        for (int i = 0; i < c.count; ++i) h.host().on_viewer_datagram(session, c.datagram(i), h.now());
        h.pump();
        const auto raised = h.events_of<host_out::Audio>().size() + h.events_of<host_out::CameraFrame>().size();
        EXPECT_EQ(raised, c.raised) << c.name;
        h.advance(c.then_advance_us);
        h.clear_events();
        h.host().on_viewer_datagram(session, c.datagram(c.count), h.now());
        h.host().on_viewer_datagram(session, c.datagram(c.count + 1), h.now());
        h.pump();
        EXPECT_EQ(h.events_of<host_out::Audio>().size() + h.events_of<host_out::CameraFrame>().size(), c.raised_after)
            << c.name;
    }
    // The other call member's sender carries the voice: sealed datagrams went out along B's route.
    EXPECT_FALSE(h.events_of<host_out::SendDatagram>().empty());
    // Unknown sessions change nothing.
    h.clear_events();
    h.host().on_viewer_datagram(12345, audio(1), h.now());
    h.pump();
    EXPECT_TRUE(h.events().empty());
}

// The engine hands the buffers of sent datagrams back; each goes to the link of the session it
// names, for that session's next datagrams, and a buffer naming no session is dropped.
TEST(HostMachineIntake, SentDatagramBuffersGoBackToTheirSessionsLinks) {
    HostHarness h(HostHarness::call_config());
    const auto a = h.admitted_account("192.168.1.100", Protocol::Ov1, HostHarness::camera_call);
    h.ready(a);
    const auto session = h.session_of(a);
    auto sent = [](std::uint64_t named, std::size_t size) {
        Bytes b(size);
        b.reserve(transport::kMaxDatagram);
        b[0] = static_cast<std::uint8_t>(transport::PacketClass::Sealed);
        be::store<std::uint64_t>(b.data() + 1, named);
        return b;
    };
    const std::size_t before = h.host().viewer(session)->link.spare.size();
    std::vector<Bytes> back;
    back.push_back(sent(session, 300));
    back.push_back(sent(session + 1, 300));  // no such session
    back.push_back(Bytes(4));                // too short to name one
    h.host().give_back_datagrams(back);
    EXPECT_TRUE(back.empty());
    EXPECT_EQ(h.host().viewer(session)->link.spare.size(), before + 1);
}

// A viewer's microphone goes on to the others only from a call session to call sessions: a viewer
// that only watches neither hears the call nor is heard by it.
TEST(HostMachineIntake, VoicesGoOnlyBetweenCallSessions) {
    HostConfig config;
    config.audio = AudioConfig{};
    HostHarness h(config);
    auto call = [](wire::Hello& hello) { hello.audio = hello.call = hello.control_status = true; };
    auto watch = [](wire::Hello& hello) { hello.audio = true; };
    const auto a = h.admitted_account("192.168.1.100", Protocol::Ov1, call);
    const auto b = h.admitted_account("192.168.1.101", Protocol::Ov1, call);
    const auto c = h.admitted_account("192.168.1.102", Protocol::Ov1, watch);
    for (const auto id : {a, b, c}) {
        h.ready(id);
        h.host().set_audio(h.session_of(id), wire::AudioState{std::nullopt, std::nullopt, true}, h.now());
    }
    h.pump();
    const auto microphone = wire::datagram::encode(
        wire::Datagram(wire::Datagram::StreamPayload{1, 0, 5, wire::ByteSlice(Bytes(40, 1))}));
    auto carried = [&](std::uint64_t id) {
        return h.host().viewer(h.session_of(id))->sender.counters.stream_payloads_sent;
    };
    struct Row {
        const char* name;
        std::uint64_t speaker;
        std::vector<std::uint64_t> hear;
    };
    const Row rows[] = {
        {"a call member reaches the other member only", a, {b}},
        {"a viewer outside the call reaches nobody", c, {}},
    };
    for (const Row& r : rows) {
        std::map<std::uint64_t, std::uint64_t> before;
        for (const auto id : {a, b, c}) before[id] = carried(id);
        h.advance(20'000);
        h.host().on_viewer_datagram(h.session_of(r.speaker), microphone, h.now());
        h.pump();
        for (const auto id : {a, b, c}) {
            const bool heard = std::find(r.hear.begin(), r.hear.end(), id) != r.hear.end();
            EXPECT_EQ(carried(id) - before[id], heard ? 1u : 0u) << r.name << ", viewer " << id;
        }
        // This Mac still takes the microphone it accepted.
        EXPECT_FALSE(h.events_of<host_out::Audio>().empty()) << r.name;
        h.clear_events();
    }
}

TEST(HostMachineTimer, DeadlinesAndGrace) {
    // A session whose datagrams take the relay this host is registered at; its path is up.
    const auto relay_session = [](HostHarness& h) {
        RegisteredRelay r;
        r.host = "relay.example";
        r.port = 3478;
        h.host().set_registered_relay(std::move(r));
        const auto id = h.admitted_account("192.168.1.114", Protocol::Ov1, [](wire::Hello& hello) {
            hello.relay = wire::RelayAddress{"relay.example", 3478};
        });
        h.host().path_up(h.session_of(id), "viewer connected through the relay server", h.now());
        h.pump();
        return id;
    };
    struct Case {
        const char* name;
        std::function<std::uint64_t(HostHarness&)> setup;  // returns the connection id
        std::uint64_t advance_us;
        const char* closed_reason = "";  // ViewerClosed reason
        const char* failure = "";        // told to the viewer
        const char* log = "";            // a log line expected
        bool connection_left = true;
    };
    const Case cases[] = {
        {.name = "no authentication in 10 s",
         .setup = [](HostHarness& h) { return h.accept("192.168.1.110"); },
         .advance_us = 10 * kS},
        {.name = "still waiting just before",
         .setup = [](HostHarness& h) { return h.accept("192.168.1.110"); },
         .advance_us = 10 * kS - 1},
        {.name = "the video path did not come up",
         .setup = [](HostHarness& h) { return h.admitted_account("192.168.1.111"); },
         .advance_us = 10 * kS,
         .failure = "the video path did not come up",
         .log = "viewer 192.168.1.111: the video path did not come up in 10 s; closing the session"},
        {.name = "a silent viewer",
         .setup =
             [](HostHarness& h) {
                 const auto id = h.admitted_account("192.168.1.112");
                 h.ready(id);
                 return id;
             },
         .advance_us = 10 * kS + 1,
         .closed_reason = "viewer went silent",
         .failure = "viewer went silent"},
        {.name = "a quiet viewer just inside",
         .setup =
             [](HostHarness& h) {
                 const auto id = h.admitted_account("192.168.1.113");
                 h.ready(id);
                 return id;
             },
         .advance_us = 10 * kS},
        // The host's clock stands far beyond ten seconds: the silence watch starts at admission.
        {.name = "a relay session at its admission", .setup = relay_session, .advance_us = 0},
        {.name = "a relay session silent from its admission",
         .setup = relay_session,
         .advance_us = 10 * kS + 1,
         .closed_reason = "viewer went silent",
         .failure = "viewer went silent"},
    };
    for (const auto& c : cases) {
        HostHarness h;
        const auto id = c.setup(h);
        h.clear_events();
        const auto deadline = h.host().next_deadline();
        ASSERT_TRUE(deadline.has_value()) << c.name;
        EXPECT_LE(*deadline, h.now() + 10 * kS + 1) << c.name;
        h.advance(c.advance_us);
        h.host().on_timer(h.now());
        h.pump();
        SCOPED_TRACE(c.name);
        const auto closed = h.events_of<host_out::ViewerClosed>();
        if (std::string(c.closed_reason).empty()) {
            EXPECT_TRUE(closed.empty());
        } else {
            ASSERT_EQ(closed.size(), 1u);
            EXPECT_EQ(closed[0].reason, c.closed_reason);
        }
        const auto failures = h.viewer(id).failures();
        EXPECT_EQ(failures.empty() ? std::string() : failures.back(), c.failure);
        if (!std::string(c.log).empty()) {
            const auto logs = h.logs();
            EXPECT_NE(std::find(logs.begin(), logs.end(), c.log), logs.end());
        }
        EXPECT_EQ(h.host().connection_for_testing(id) != nullptr, c.connection_left);
        // One second of grace later a closed connection is gone.
        const bool was_closed = h.viewer(id).closed;
        h.advance(kS);
        h.host().on_timer(h.now());
        h.host().on_timer(h.now());
        h.pump();
        if (was_closed) {
            EXPECT_EQ(h.host().connection_for_testing(id), nullptr);
        }
    }
}

TEST(HostMachineFlush, WatchLoadOnceAndQueuedMessagesOfClosedConnections) {
    HostHarness h;
    const auto a = h.admitted_account("192.168.1.120");
    const auto b = h.admitted_account("192.168.1.121");
    struct Step {
        std::uint64_t who;
        bool on = false;
        std::vector<bool> raised{};
    };
    const Step steps[] = {{.who = a, .on = true, .raised = {true}},
                          {.who = b, .on = true},
                          {.who = a, .on = false},
                          {.who = b, .on = false, .raised = {false}}};
    for (const auto& s : steps) {
        h.clear_events();
        h.send(s.who, wire::WatchLoad{s.on});
        std::vector<bool> raised;
        for (const auto& w : h.events_of<host_out::WatchLoad>()) raised.push_back(w.watching);
        EXPECT_EQ(raised, s.raised);
    }
    // A message queued for a viewer whose connection is closing is dropped.
    h.host().send_failure(b, CloseTag::Policy, "bye", h.now());
    const auto event =
        h.host().finish_file(h.session_of(b), wire::FileAck{1, 0, std::nullopt, std::string("x")}, std::nullopt, h.now());
    h.pump();
    ASSERT_TRUE(event.has_value());
    EXPECT_TRUE(std::holds_alternative<model::HostEvent::FileFailed>(event->value));
    EXPECT_EQ(h.viewer(b).last<wire::FileAck>(), nullptr);
    EXPECT_EQ(h.viewer(b).failures().back(), "bye");
    // What reaches the listener: the event kinds, not the engine's requests.
    EXPECT_TRUE(HostMachine::as_event(host_out::Log{"x"}).has_value());
    EXPECT_TRUE(HostMachine::as_event(host_out::WatchLoad{true}).has_value());
    EXPECT_FALSE(HostMachine::as_event(host_out::WriteControl{1, {}}).has_value());
    EXPECT_FALSE(HostMachine::as_event(host_out::FileChunk{1, {}}).has_value());
}

TEST(HostMachineFiles, FinishFileEvents) {
    HostConfig config;
    config.takes_files = true;
    HostHarness h(config);
    const auto id = h.admitted_account("192.168.1.130", Protocol::Ov1, [](wire::Hello& hello) { hello.files = true; });
    h.ready(id);
    const auto session = h.session_of(id);
    struct Case {
        const char* name;
        wire::FileAck ack;
        std::optional<std::string> saved;
        int event;  // 0 none, 1 received, 2 failed
    };
    const Case cases[] = {
        {"saved", {1, 10, "a.txt", std::nullopt}, "/dl/a.txt", 1},
        {"failed", {2, 0, std::nullopt, "disk full"}, std::nullopt, 2},
        {"cancelled", {3, 0, std::nullopt, "cancelled"}, std::nullopt, 0},
        {"progress", {4, 5, std::nullopt, std::nullopt}, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const auto e = h.host().finish_file(session, c.ack, c.saved, h.now());
        h.pump();
        const int kind = !e ? 0 : std::holds_alternative<model::HostEvent::FileReceived>(e->value) ? 1 : 2;
        EXPECT_EQ(kind, c.event) << c.name;
        ASSERT_NE(h.viewer(id).last<wire::FileAck>(), nullptr);
        EXPECT_EQ(h.viewer(id).last<wire::FileAck>()->id, c.ack.id) << c.name;
    }
    // A file chunk from a ready viewer goes to file reception; from a watch-only one it is refused.
    h.send(id, wire::FileChunk{9, "b", 1, std::nullopt, std::nullopt, Bytes{1}});
    EXPECT_EQ(h.events_of<host_out::FileChunk>().size(), 1u);
    const auto watcher = h.admitted_account("192.168.1.131", Protocol::Ov1,
                                            [](wire::Hello& hello) { hello.files = true; }, /*allow_control=*/false);
    h.ready(watcher);
    h.send(watcher, wire::FileChunk{1, "b", 1, std::nullopt, std::nullopt, Bytes{1}});
    EXPECT_EQ(h.viewer(watcher).last<wire::FileAck>()->error,
              std::optional<std::string>("the host set you to view only: it takes no files from you"));
}

}  // namespace
}  // namespace orbenvaile::session
