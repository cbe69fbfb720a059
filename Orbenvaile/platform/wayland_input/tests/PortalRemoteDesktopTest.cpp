#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "Orbenvaile/platform/wayland_input/WaylandInput.hpp"
#include "OrbenvaileHelperAPI/InputModifiers.hpp"
#include "dispatch/SerialExecutor.hpp"
#include "testing/wayland/StandInPortal.hpp"
#include "testing/wayland/WaylandSeat.hpp"

namespace Orbenvaile::wayland {
namespace {

using OrbenvaileMedia::portal::PortalError;
using OrbenvaileMedia::portal::PortalOptions;
using OrbenvaileMedia::portal::PortalSession;
using OrbenvaileWaylandTesting::StandInPortal;
using OrbenvaileWaylandTesting::WaylandSeat;
using namespace std::chrono_literals;
using Action = control::InputPoster::MouseAction;
using Button = control::InputPoster::Button;
namespace M = OrbenvaileHelperAPI::InputModifiers;

constexpr const char* remoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* screenCast = "org.freedesktop.portal.ScreenCast";

class PortalRemoteDesktopTest : public ::testing::Test {
protected:
    void start(StandInPortal::Options options = {}) {
        std::string why;
        portal = StandInPortal::start(options, why);
        if (!portal) GTEST_SKIP() << why;
    }
    PortalOptions sessionOptions() {
        PortalOptions o;
        o.busAddress = portal->busAddress();
        o.wantInput = true;
        o.timeout = std::chrono::seconds(10);
        o.loadToken = [this] { return stored; };
        o.saveToken = [this](const std::string& token) { stored = token; };
        return o;
    }
    // The calls after the first `from`, as "Interface.Method signature".
    std::vector<std::string> conversation(std::size_t from = 0) const {
        std::vector<std::string> out;
        const auto calls = portal->calls();
        for (std::size_t i = from; i < calls.size(); ++i) {
            const auto& c = calls[i];
            out.push_back(c.interface.substr(c.interface.rfind('.') + 1) + "." + c.method + " " + c.signature);
        }
        return out;
    }
    const StandInPortal::Call& find(const std::vector<StandInPortal::Call>& calls, const std::string& method) {
        for (const auto& c : calls)
            if (c.method == method) return c;
        static StandInPortal::Call none;
        ADD_FAILURE() << "no call of " << method;
        return none;
    }

    std::unique_ptr<StandInPortal> portal;
    std::string stored;
};

TEST_F(PortalRemoteDesktopTest, OneSessionAsksForDevicesAndScreensByTheDocumentedMethods) {
    start();
    {
        PortalSession session(sessionOptions());
        EXPECT_TRUE(session.hasInput());
        EXPECT_EQ(session.handle(), portal->sessions().at(0));
        ASSERT_EQ(session.streams().size(), 1u);
        EXPECT_EQ(session.streams()[0].node, 42u);
        EXPECT_GE(session.pipeWireFd(), 0);

        EXPECT_EQ(conversation(), (std::vector<std::string>{"RemoteDesktop.CreateSession (a{sv})",
                                                            "RemoteDesktop.SelectDevices (oa{sv})",
                                                            "ScreenCast.SelectSources (oa{sv})",
                                                            "RemoteDesktop.Start (osa{sv})",
                                                            "ScreenCast.OpenPipeWireRemote (oa{sv})"}));
        const auto calls = portal->calls();
        for (std::size_t i = 1; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].session, session.handle()) << calls[i].method;
        }
        const auto& devices = find(calls, "SelectDevices");
        EXPECT_EQ(devices.options.at("types"), "uint32 3");  // keyboard and pointer
        EXPECT_EQ(devices.options.at("persist_mode"), "uint32 2");
        EXPECT_EQ(devices.options.count("restore_token"), 0u);  // nothing to restore the first time
        const auto& sources = find(calls, "SelectSources");
        EXPECT_EQ(sources.options.at("types"), "uint32 1");  // monitors
        EXPECT_EQ(sources.options.at("multiple"), "true");
        EXPECT_EQ(sources.options.at("cursor_mode"), "uint32 2");  // drawn into the picture
        // With devices, persistence belongs to SelectDevices.
        EXPECT_EQ(sources.options.count("persist_mode"), 0u);
        for (const auto& c : calls) {
            const std::size_t tokens = c.method == "OpenPipeWireRemote" ? 0 : 1;
            EXPECT_EQ(c.options.count("handle_token"), tokens) << c.method;
        }
        EXPECT_EQ(stored, portal->lastToken());
        EXPECT_TRUE(portal->closedSessions().empty());
    }
    EXPECT_EQ(portal->closedSessions(), portal->sessions());
}

TEST_F(PortalRemoteDesktopTest, TheRestoreTokenIsKeptAndOfferedAgainEachTime) {
    start();
    { PortalSession first(sessionOptions()); }
    ASSERT_EQ(stored, "token-1");
    const auto before = portal->calls().size();
    { PortalSession second(sessionOptions()); }
    const auto calls = portal->calls();
    const std::vector<StandInPortal::Call> later(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end());
    EXPECT_EQ(find(later, "SelectDevices").options.at("restore_token"), "'token-1'");
    // Each token serves once: the new one replaces it.
    EXPECT_EQ(stored, "token-2");
}

TEST_F(PortalRemoteDesktopTest, WithoutRemoteDesktopTheScreenCastSessionPersistsAndCarriesNoInput) {
    StandInPortal::Options options;
    options.remoteDesktop = false;
    start(options);
    stored = "token-9";
    PortalSession session(sessionOptions());
    EXPECT_FALSE(session.hasInput());
    EXPECT_EQ(conversation(), (std::vector<std::string>{"ScreenCast.CreateSession (a{sv})",
                                                        "ScreenCast.SelectSources (oa{sv})",
                                                        "ScreenCast.Start (osa{sv})",
                                                        "ScreenCast.OpenPipeWireRemote (oa{sv})"}));
    const auto calls = portal->calls();
    const auto& sources = find(calls, "SelectSources");
    EXPECT_EQ(sources.options.at("persist_mode"), "uint32 2");
    EXPECT_EQ(sources.options.at("restore_token"), "'token-9'");
    const auto before = portal->calls().size();
    EXPECT_FALSE(session.pointerButton(272, true));
    EXPECT_EQ(portal->calls().size(), before);  // nothing sent
}

// The person's Cancel in the desktop's dialog (response 1) is their own stop; any other refusal a
// failure.
TEST_F(PortalRemoteDesktopTest, ARefusedStartIsAnErrorOfItsKindAndClosesTheSession) {
    struct Row {
        std::uint32_t response;
        const char* says;
        PortalError::Kind kind;
    };
    const Row rows[] = {
        {1, "screen sharing was not allowed (start sharing the screen)", PortalError::Kind::refusedByPerson},
        {2, "the portal could not start sharing the screen", PortalError::Kind::failed}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.response);
        StandInPortal::Options options;
        options.startResponse = r.response;
        start(options);
        try {
            PortalSession session(sessionOptions());
            ADD_FAILURE() << "a refused session opened";
        } catch (const PortalError& e) {
            EXPECT_EQ(std::string(e.what()), r.says);
            EXPECT_EQ(e.kind(), r.kind);
        }
        EXPECT_EQ(portal->closedSessions(), portal->sessions());
        EXPECT_TRUE(stored.empty());
    }
}

TEST_F(PortalRemoteDesktopTest, InputGoesToTheStreamUnderThePointByEvdevCodesAndKeysyms) {
    StandInPortal::Options options;
    options.streams = {{42, 0, 0, 1280, 720}, {43, 1280, 0, 1920, 1080}};
    start(options);
    auto session = std::make_shared<PortalSession>(sessionOptions());
    // The outputs' ids, as the capture matches them when the cast opens.
    session->matchStreams({{.id = 7, .name = "DP-1", .x = 0, .y = 0, .logicalWidth = 1280, .logicalHeight = 720},
                           {.id = 9, .name = "DP-2", .x = 1280, .y = 0, .logicalWidth = 1920, .logicalHeight = 1080}});
    dispatch::SerialExecutor closing{dispatch::QueueName{"test.closing", "test-closing"}};
    PortalInputPoster poster([session] { return session; }, closing);
    PortalDisplayGeometry geometry([session] { return session; }, closing);
    EXPECT_EQ(geometry.bounds(9), (OrbenvaileHelperKit::InputGeometry::Rect{1280, 0, 1920, 1080}));
    EXPECT_EQ(geometry.bounds(43), std::nullopt) << "a display id is the output's, not the stream's node";

    const auto from = portal->calls().size();
    poster.mouse(Action::down, Button::left, {1300.6, 10}, 1, 0);
    poster.mouse(Action::up, Button::left, {1300.6, 10}, 1, 0);
    poster.mouse(Action::down, Button::right, {5, 6}, 1, M::shift);
    poster.mouse(Action::up, Button::right, {5, 6}, 1, M::shift);
    poster.scroll({5, 6}, 25, -10, 0);
    poster.key(0, true, false, M::command);
    poster.key(0, false, false, M::command);
    poster.text("é");

    std::vector<std::string> sent;
    const auto calls = portal->calls();
    for (std::size_t i = from; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].session, session->handle());
        const auto& args = calls[i].arguments;
        // The arguments after the session handle and the (empty) options.
        sent.push_back(calls[i].method + " " + calls[i].signature + " " + args.substr(args.find(", {}, ") + 6));
    }
    EXPECT_EQ(sent, (std::vector<std::string>{
                        "NotifyPointerMotionAbsolute (oa{sv}udd) 43, 20.0, 10.0)",
                        "NotifyPointerButton (oa{sv}iu) 272, 1)",
                        "NotifyPointerMotionAbsolute (oa{sv}udd) 43, 20.0, 10.0)",
                        "NotifyPointerButton (oa{sv}iu) 272, 0)",
                        "NotifyPointerMotionAbsolute (oa{sv}udd) 42, 5.0, 6.0)",
                        "NotifyKeyboardKeycode (oa{sv}iu) 42, 1)",
                        "NotifyPointerButton (oa{sv}iu) 273, 1)",
                        "NotifyKeyboardKeycode (oa{sv}iu) 42, 0)",
                        "NotifyPointerMotionAbsolute (oa{sv}udd) 42, 5.0, 6.0)",
                        "NotifyKeyboardKeycode (oa{sv}iu) 42, 1)",
                        "NotifyPointerButton (oa{sv}iu) 273, 0)",
                        "NotifyKeyboardKeycode (oa{sv}iu) 42, 0)",
                        "NotifyPointerMotionAbsolute (oa{sv}udd) 42, 5.0, 6.0)",
                        "NotifyPointerAxisDiscrete (oa{sv}ui) 0, -2)",
                        "NotifyPointerAxisDiscrete (oa{sv}ui) 1, 1)",
                        "NotifyKeyboardKeycode (oa{sv}iu) 125, 1)",
                        "NotifyKeyboardKeycode (oa{sv}iu) 30, 1)",
                        "NotifyKeyboardKeycode (oa{sv}iu) 125, 0)",
                        "NotifyKeyboardKeycode (oa{sv}iu) 30, 0)",
                        "NotifyKeyboardKeysym (oa{sv}iu) 233, 1)",
                        "NotifyKeyboardKeysym (oa{sv}iu) 233, 0)",
                    }));
}

// The cast may let go of its session while an event is being posted (its linger ends then): the
// event's hold is then the last, and the close it makes waits on the portal. It never runs on the
// thread that posts (the main one), for each way the session is held.
TEST_F(PortalRemoteDesktopTest, ASessionWhoseLastHoldIsAnEventsClosesOffThePostingThread) {
    start();
    const std::vector<std::pair<const char*, std::function<void(PortalInputPoster&, PortalDisplayGeometry&)>>> rows = {
        {"a click",
         [](PortalInputPoster& p, PortalDisplayGeometry&) {
             p.mouse(Action::down, Button::left, {5, 6}, 1, 0);
         }},
        {"a scroll",
         [](PortalInputPoster& p, PortalDisplayGeometry&) {
             p.scroll({5, 6}, 20, 0, 0);
         }},
        {"a key", [](PortalInputPoster& p, PortalDisplayGeometry&) { p.key(0, true, false, 0); }},
        {"typed text", [](PortalInputPoster& p, PortalDisplayGeometry&) { p.text("a"); }},
        {"a display's bounds", [](PortalInputPoster&, PortalDisplayGeometry& g) { (void)g.bounds(7); }},
    };
    dispatch::SerialExecutor closing{dispatch::QueueName{"test.closing", "test-closing"}};
    std::thread::id closingThread;
    closing.runSync([&] { closingThread = std::this_thread::get_id(); });
    for (const auto& [name, act] : rows) {
        SCOPED_TRACE(name);
        std::optional<std::thread::id> closedOn;
        std::shared_ptr<PortalSession> cast(new PortalSession(sessionOptions()), [&](PortalSession* s) {
            closedOn = std::this_thread::get_id();
            delete s;
        });
        const std::string handle = cast->handle();
        // The event's is the only hold left as it is posted.
        const auto lastHold = [&] { return std::exchange(cast, nullptr); };
        PortalInputPoster poster(lastHold, closing);
        PortalDisplayGeometry geometry(lastHold, closing);
        act(poster, geometry);
        closing.runSync([] {});  // what was handed over has run
        ASSERT_TRUE(closedOn) << "the session is still open";
        EXPECT_NE(*closedOn, std::this_thread::get_id()) << "the session closed on the thread that posted";
        EXPECT_EQ(*closedOn, closingThread) << "the session did not close on the closing executor";
        const auto closed = portal->closedSessions();
        EXPECT_NE(std::find(closed.begin(), closed.end(), handle), closed.end()) << "no Close reached the portal";
    }
}

// A controller's input goes through the cast's session and keeps nothing of it: once the viewer
// left, the cast's last stream lets go of it and its portal session is closed. The stand-in portal
// hands out the seat's own cast node, so the stream runs on real PipeWire.
TEST_F(PortalRemoteDesktopTest, TheCastsSessionClosesWhenTheViewerLeavesAfterInputWentThroughIt) {
    std::string why;
    auto seat = WaylandSeat::start({}, why);
    if (!seat) GTEST_SKIP() << why;
    PortalOptions seatPortal;
    seatPortal.busAddress = seat->busAddress();
    seatPortal.timeout = 10s;
    PortalSession seatCast(seatPortal);
    ASSERT_EQ(seatCast.streams().size(), 1u);
    StandInPortal::Options options;
    options.streams = {{seatCast.streams()[0].node, 0, 0, 1280, 720}};
    options.pipeWireSocket = seat->runtimeDir() + "/pipewire-0";
    start(options);
    if (IsSkipped()) return;
    // The bus as dbus-monitor sees it, printed at the end (none where it is not installed).
    auto monitor = OrbenvaileWaylandTesting::ChildProcess::start(
        {"dbus-monitor", "--address", portal->busAddress(),
         "type='method_call',interface='org.freedesktop.portal.RemoteDesktop'",
         "type='method_call',interface='org.freedesktop.portal.Session'"},
        seat->environment(), why);

    OrbenvaileMedia::portal::PortalCaptureOptions captureOptions;
    captureOptions.portal = sessionOptions();
    captureOptions.waylandDisplay = seat->waylandSocket();
    auto capture = std::make_shared<OrbenvaileMedia::portal::PortalScreenSource>(captureOptions);
    dispatch::SerialExecutor closing{dispatch::QueueName{"test.closing", "test-closing"}};
    PortalInputPoster poster([capture] { return capture->session(); }, closing);
    dispatch::SerialExecutor queue{dispatch::QueueName{"test.capture", "test-capture"}};
    OrbenvaileMedia::ScreenStreamOutput output;
    output.screenQueue = &queue;
    output.onScreen = [](const OrbenvaileMedia::ScreenSample&) {};
    OrbenvaileMedia::ContentFilter filter;
    filter.display = capture->displays().mainDisplay;
    auto stream = capture->startStream(filter, {640, 360, 30, false, false}, output);
    std::string handle;
    {
        const auto session = capture->session();
        ASSERT_TRUE(session && session->hasInput());
        handle = session->handle();
    }

    const auto from = portal->calls().size();
    poster.mouse(Action::down, Button::left, {100, 100}, 1, 0);
    poster.mouse(Action::up, Button::left, {100, 100}, 1, 0);
    poster.key(0, true, false, 0);
    poster.key(0, false, false, 0);
    const auto sent = conversation(from);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "RemoteDesktop.NotifyPointerButton (oa{sv}iu)"), 2)
        << "no input went";

    // The viewer leaves.
    stream->stop();
    stream.reset();
    const auto closed = [&] {
        const auto c = portal->closedSessions();
        return std::find(c.begin(), c.end(), handle) != c.end();
    };
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!closed() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(closed()) << "the cast's portal session stayed open after its last stream ended";
    const auto calls = portal->calls();
    EXPECT_TRUE(std::any_of(calls.begin() + static_cast<std::ptrdiff_t>(from), calls.end(), [](const auto& c) {
        return c.interface == "org.freedesktop.portal.Session" && c.method == "Close";
    })) << "no Session.Close on the bus";
    EXPECT_FALSE(capture->session());
    if (monitor)
        for (const auto& line : monitor->lines())
            if (line.find("member=") != std::string::npos) std::printf("bus: %s\n", line.c_str());
}

}  // namespace
}  // namespace Orbenvaile::wayland
