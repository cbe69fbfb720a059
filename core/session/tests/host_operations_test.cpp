// The machine's steps behind the host engine's operations: stopping, the browser rule,
// revocations, what this Mac tells its viewers, and the queries.
#include <gtest/gtest.h>

#include <algorithm>

#include "host_harness.hpp"
#include "orbenvaile/session/text.hpp"

namespace orbenvaile::session {
namespace {

using testing::FakeViewer;
using testing::HostHarness;
using testing::last_failure;
constexpr std::uint64_t kS = 1'000'000;

template <class P>
std::vector<P> all_of(const FakeViewer& v) {
    std::vector<P> out;
    for (const auto& m : v.received)
        if (const auto* p = m.get<P>()) out.push_back(*p);
    return out;
}

std::size_t count_lines(const HostHarness& h, std::string_view text) {
    const auto logs = h.logs();
    return static_cast<std::size_t>(std::count(logs.begin(), logs.end(), std::string(text)));
}

auto with_status = [](wire::Hello& hello) { hello.control_status = true; };
auto in_call = [](wire::Hello& hello) { hello.call = hello.control_status = hello.audio = true; };

TEST(HostOperations, StopEndsEverySessionAndTellsEveryConnection) {
    HostHarness h;
    const auto a = h.admitted_account("192.168.1.40");
    const auto b = h.admitted_account("192.168.1.41");
    h.ready(a);
    h.ready(b);
    const auto waiting = h.accept("192.168.1.42");
    h.clear_events();
    h.host().stop(h.now());
    h.pump();
    const auto closed = h.events_of<host_out::ViewerClosed>();
    ASSERT_EQ(closed.size(), 2u);
    for (const auto& c : closed) EXPECT_EQ(c.reason, "host stopped");
    for (const auto id : {a, b, waiting}) {
        EXPECT_EQ(last_failure(h.viewer(id)), "host stopped") << id;
        EXPECT_TRUE(h.viewer(id).closed) << id;
    }
    EXPECT_EQ(h.host().viewer_count(), 0u);
}

// With browsers no longer allowed, a browser's session ends and a browser still asking is refused
// and its prompt withdrawn; other viewers stay.
TEST(HostOperations, WithdrawingBrowsers) {
    HostHarness h;
    h.host().set_policy({false, true, true});
    auto browser = [](wire::Hello& hello) { hello.browser = true; };
    const auto watching = h.admitted_account("192.168.1.50", Protocol::Ov1, browser);
    const auto other = h.admitted_account("192.168.1.51");
    const auto device = h.new_key();
    const auto asking = h.account("192.168.1.52", device, "uid", std::nullopt, Protocol::Ov1, browser);
    h.verify(asking, device, false);
    ASSERT_EQ(h.events_of<host_out::ApprovalRequested>().size(), 3u);
    h.clear_events();
    h.host().set_policy({false, false, true});
    h.host().withdraw_browsers();
    h.pump();
    EXPECT_EQ(last_failure(h.viewer(watching)), "this Mac does not allow browsers");
    EXPECT_EQ(last_failure(h.viewer(asking)), "this Mac does not allow browsers");
    EXPECT_EQ(last_failure(h.viewer(other)), "");
    EXPECT_EQ(h.host().viewer_count(), 1u);
    const auto resolved = h.events_of<host_out::ApprovalResolved>();
    ASSERT_EQ(resolved.size(), 1u);
    EXPECT_EQ(resolved[0].id, asking);
    EXPECT_EQ(resolved[0].outcome, ApprovalOutcome::Withdrawn);
}

// A revoked device loses both its sessions, and is refused from then on.
TEST(HostOperations, RevokingADeviceClosesItsSessions) {
    HostHarness h;
    const auto device = h.new_key();
    std::vector<std::uint64_t> ids;
    for (const char* address : {"192.168.1.60", "192.168.1.61"}) {
        const auto id = h.account(address, device, "uid", std::nullopt, Protocol::Ov1);
        h.verify(id, device, false);
        h.host().finish_approval(id, ApprovalOutcome::Allowed, true, h.now());
        h.pump();
        ids.push_back(id);
    }
    const auto bystander = h.admitted_account("192.168.1.62");
    ASSERT_EQ(h.host().viewer_count(), 3u);
    const auto pk = device.public_key();
    const std::string id_text = sha256_hex(pk);
    ASSERT_TRUE(h.host().revoke_device(id_text));
    h.host().close_device_sessions(id_text, h.now());
    h.pump();
    for (const auto id : ids) EXPECT_EQ(last_failure(h.viewer(id)), "this device was revoked by the host");
    EXPECT_EQ(last_failure(h.viewer(bystander)), "");
    EXPECT_EQ(h.host().viewer_count(), 1u);
    const auto again = h.account("192.168.1.63", device, "uid", std::nullopt, Protocol::Ov1);
    h.verify(again, device, false);
    EXPECT_NE(last_failure(h.viewer(again)), "");
}

TEST(HostOperations, ViewOnlyIsToldOnceWithItsLine) {
    HostHarness h;
    const auto told = h.admitted_account("192.168.1.70", Protocol::Ov1, with_status);
    const auto silent = h.admitted_account("192.168.1.71");
    const auto s_told = h.session_of(told);
    const auto s_silent = h.session_of(silent);
    h.host().set_view_only(s_told, true, h.now());
    h.host().set_view_only(s_told, true, h.now());
    h.host().set_view_only(s_silent, true, h.now());
    h.pump();
    auto view_only_messages = [&](std::uint64_t id) {
        std::size_t n = 0;
        for (const auto& st : all_of<wire::ControlStatus>(h.viewer(id))) n += st.view_only_by_host.has_value();
        return n;
    };
    EXPECT_EQ(view_only_messages(told), 1u);
    EXPECT_EQ(view_only_messages(silent), 0u);
    EXPECT_EQ(count_lines(h, "viewer 192.168.1.70: view only (told the viewer)"), 1u);
    EXPECT_TRUE(h.host().is_view_only(s_told));
    EXPECT_TRUE(h.host().is_view_only(s_silent));
    h.host().set_view_only(s_told, false, h.now());
    h.pump();
    EXPECT_FALSE(h.host().is_view_only(s_told));
    EXPECT_EQ(count_lines(h, "viewer 192.168.1.70: may control again (told the viewer)"), 1u);
    EXPECT_TRUE(h.host().is_view_only(999));  // no such session
}

TEST(HostOperations, StatusNoticesTable) {
    HostHarness h;
    const auto viewer = h.admitted_account("192.168.1.72", Protocol::Ov1, with_status);
    const auto caller = h.admitted_account("192.168.1.73", Protocol::Ov1, in_call);
    const auto sv = h.session_of(viewer), sc = h.session_of(caller);
    auto count = [&](std::uint64_t id, auto field) {
        std::size_t n = 0;
        for (const auto& st : all_of<wire::ControlStatus>(h.viewer(id))) n += (st.*field).has_value();
        return n;
    };
    using CS = wire::ControlStatus;
    // The pointer: at most one notice in 2 s.
    for (const std::uint64_t step : {0ull, 700'000ull, 800'000ull, 500'000ull}) {
        h.advance(step);
        h.host().note_pointer_moved_at_host(sv, h.now());
    }
    h.pump();
    EXPECT_EQ(count(viewer, &CS::pointer_moved_at_host), 2u);
    // Screen requests and sharing go only to a call, sharing only when it changes.
    h.host().ask_for_screen(sv, h.now());
    h.host().ask_for_screen(sc, h.now());
    h.host().ask_for_screen(sc, h.now());
    h.host().set_sharing(sc, false, h.now());
    h.host().set_sharing(sc, true, h.now());
    h.host().set_sharing(sc, true, h.now());
    h.host().set_sharing(sv, true, h.now());
    h.pump();
    EXPECT_EQ(count(viewer, &CS::asks_for_screen), 0u);
    EXPECT_EQ(count(caller, &CS::asks_for_screen), 2u);
    EXPECT_EQ(count(caller, &CS::sharing), 1u);
    EXPECT_EQ(count(viewer, &CS::sharing), 0u);
}

TEST(HostOperations, StreamSetsTheBitrateFloor) {
    HostHarness h;
    const auto id = h.admitted_account("192.168.1.74");
    const auto session = h.session_of(id);
    struct Row {
        std::int64_t width, height;
        std::uint64_t floor;
    };
    const Row rows[] = {{1920, 1080, 2'812'500}, {640, 480, 1'500'000}, {5120, 2880, 20'000'000}};
    for (const Row& r : rows) {
        h.host().send_stream(session, model::StreamInfo{1, r.width, r.height, r.width, r.height, "hevc"}, h.now());
        h.pump();
        EXPECT_EQ(h.host().viewer(session)->rate.state.bitrate_floor, r.floor) << r.width;
        EXPECT_TRUE(h.host().viewer(session)->frame.rate_changed);
    }
    const auto* last = h.viewer(id).last<wire::StreamInfo>();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->width, 5120);
}

TEST(HostOperations, CallNamesAndCameras) {
    HostHarness h(HostHarness::call_config());
    const auto a = h.admitted_account("192.168.1.75", Protocol::Ov1, HostHarness::camera_call);
    const auto b = h.admitted_account("192.168.1.76", Protocol::Ov1, HostHarness::camera_call);
    const auto sa = h.session_of(a);
    h.host().set_call_name(sa, "\x01\x02", h.now());
    EXPECT_EQ(h.host().viewer(sa)->call_name, "Guest");
    // Its camera on: a new name is announced to the others once.
    h.send(a, wire::CameraState{1, true, std::nullopt});
    const auto before = all_of<wire::CameraState>(h.viewer(b)).size();
    h.host().set_call_name(sa, "Ann", h.now());
    h.host().set_call_name(sa, "Ann", h.now());
    h.pump();
    const auto states = all_of<wire::CameraState>(h.viewer(b));
    ASSERT_EQ(states.size(), before + 1);
    EXPECT_EQ(states.back().name, "Ann");
    // This Mac's own camera, told to a session that takes cameras.
    h.host().set_camera(h.session_of(b), true, h.now());
    h.pump();
    EXPECT_EQ(all_of<wire::CameraState>(h.viewer(b)).back().source, 1);
}

TEST(HostOperations, ClipboardTable) {
    HostHarness h;
    auto clipboard = [](wire::Hello& hello) { hello.clipboard = true; };
    const auto a = h.admitted_account("192.168.1.77", Protocol::Ov1, clipboard);
    h.ready(a);
    h.host().set_clipboard_sharing(ClipboardSharing::Everyone);
    struct Row {
        const char* name;
        std::string text;
        std::size_t sent;
        const char* line;
    };
    const Row rows[] = {
        {"five bytes", "hello", 1, "clipboard: 5 bytes of text copied here, for 1 of 1 viewer (everyone)"},
        {"the most there may be", std::string(262'144, 'x'), 1,
         "clipboard: 262144 bytes of text copied here, for 1 of 1 viewer (everyone)"},
        {"one byte more", std::string(262'145, 'x'), 0, nullptr},
        // Escaped, 200,000 control characters make a frame past what a viewer reads.
        {"a message too long for a viewer", std::string(200'000, '\x01'), 0,
         "clipboard: 200000 bytes of text copied here make a message too long for a viewer; not sent"},
    };
    for (const Row& r : rows) {
        const auto before = all_of<wire::Clipboard>(h.viewer(a)).size();
        h.clear_events();
        h.host().share_clipboard(r.text, h.now());
        h.pump();
        EXPECT_EQ(all_of<wire::Clipboard>(h.viewer(a)).size() - before, r.sent) << r.name;
        const auto logs = h.logs();
        if (r.line) {
            EXPECT_EQ(logs, std::vector<std::string>{r.line}) << r.name;
        } else {
            EXPECT_TRUE(logs.empty()) << r.name;
        }
        EXPECT_FALSE(h.viewer(a).closed) << r.name;
    }
}

TEST(HostOperations, ClipboardForOwnDevicesOnly) {
    HostHarness h;
    auto clipboard = [](wire::Hello& hello) { hello.clipboard = true; };
    const auto stranger = h.admitted_account("192.168.1.78", Protocol::Ov1, clipboard);
    h.ready(stranger);
    // An own device: proved with the own-devices password on ov/1.
    h.host().set_password_record([] {
        password::Record r;
        r.cost = {8, 1};
        r.salt = Bytes(16, 3);
        r.hash = std::move(*password::hash("right", r.salt, r.cost));
        return r;
    }());
    h.host().set_policy({true, false, true});
    const auto device = h.new_key();
    const auto own = h.account("192.168.1.79", device, "uid", std::nullopt, Protocol::Ov1, clipboard);
    h.verify(own, device, /*is_owner=*/true);
    const auto* offer = h.viewer(own).last<wire::AccessOffer>();
    ASSERT_NE(offer, nullptr);
    const auto prs = derive_prs(as_bytes("right"), offer->salt, offer->memory_kib, offer->iterations);
    const auto answer = answer_own_devices_offer(*prs, h.host_key(), device.public_key(), h.viewer(own).secrets,
                                                 offer->share);
    ASSERT_TRUE(answer);
    h.send(own, wire::AccessProof{Bytes(answer->share.begin(), answer->share.end()),
                                  Bytes(answer->confirm.begin(), answer->confirm.end())});
    h.ready(own);
    h.clear_events();
    h.host().share_clipboard("hello", h.now());
    h.pump();
    EXPECT_EQ(all_of<wire::Clipboard>(h.viewer(own)).size(), 1u);
    EXPECT_EQ(all_of<wire::Clipboard>(h.viewer(stranger)).size(), 0u);
    EXPECT_EQ(h.logs(), std::vector<std::string>{"clipboard: 5 bytes of text copied here, for 1 of 2 viewers (ownDevices)"});
    // The curtain's state goes to an own device on ov/1 outside a call, and to nobody else.
    h.host().send_curtain_state(h.session_of(own), true, std::string("busy"), h.now());
    h.host().send_curtain_state(h.session_of(stranger), true, std::nullopt, h.now());
    h.pump();
    ASSERT_EQ(all_of<wire::CurtainState>(h.viewer(own)).size(), 1u);
    EXPECT_EQ(all_of<wire::CurtainState>(h.viewer(own))[0].refusal, "busy");
    EXPECT_EQ(all_of<wire::CurtainState>(h.viewer(stranger)).size(), 0u);
}

TEST(HostOperations, Queries) {
    HostHarness h;
    auto adaptive = [](wire::Hello& hello) { hello.adaptive_rate = true; };
    const auto a = h.admitted_account("192.168.1.80", Protocol::Ov1, adaptive);
    const auto b = h.admitted_account("192.168.1.81", Protocol::Ov1, adaptive);
    h.ready(a);
    h.ready(b);
    const auto infos = h.host().viewer_infos();
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_LT(infos[0].session, infos[1].session);
    EXPECT_FALSE(h.host().stats(12345).has_value());
    EXPECT_FALSE(h.host().requested_size(12345).has_value());
    // A viewer that asks for at most 15 frames a second is reported at 15; one asking for 90, at 60.
    h.send(a, wire::FrameRatePolicy{std::nullopt, 15});
    h.send(b, wire::FrameRatePolicy{std::nullopt, 90});
    EXPECT_EQ(h.host().stats(h.session_of(a))->frames_per_second, 15u);
    EXPECT_EQ(h.host().stats(h.session_of(b))->frames_per_second, 60u);
    EXPECT_EQ(h.host().stats(h.session_of(a))->path, "direct");
    EXPECT_EQ(h.host().stats(h.session_of(a))->bits_per_second, 40'000'000u);
    // A resize shows in the requested size, not in the information kept since the welcome.
    h.send(a, wire::ViewSize{800, 600});
    EXPECT_EQ(h.host().requested_size(h.session_of(a)), (model::DisplaySize{800, 600}));
    EXPECT_EQ(h.host().viewer_infos()[infos[0].session == h.session_of(a) ? 0 : 1].width, 1280);
    EXPECT_EQ(h.host().controlling_session(), std::nullopt);
    h.send(a, wire::ControlMessage(wire::InputEvent(wire::Key{1, true, false, 0})));
    EXPECT_EQ(h.host().controlling_session(), h.session_of(a));
    EXPECT_FALSE(h.host().answered_elsewhere(77));
}

}  // namespace
}  // namespace orbenvaile::session
