// The host engine from outside: real sockets on loopback, a viewer machine as the other side.
#include <gtest/gtest.h>

#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "host_engine_fixture.hpp"
#include "orbenvaile/client/io/runtime.hpp"
#include "test_support.hpp"

namespace orbenvaile::client {
namespace {

using test::HostEngineFixture;
using test::ScriptedViewer;
using OrbenvaileEngine::platform::TempFolder;

using HostEngineTest = HostEngineFixture;

TEST_F(HostEngineTest, ReportsTheRealPorts) {
    start_host();
    EXPECT_NE(host->control_port(), 0);
    EXPECT_NE(host->udp_port(), 0);
    asio::io_context context;
    asio::ip::tcp::socket probe(context);
    std::error_code ec;
    probe.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), host->control_port()), ec);
    EXPECT_FALSE(ec) << ec.message();
}

TEST_F(HostEngineTest, AGuestIsAdmittedOverRealSocketsAndItsInputArrives) {
    start_host();
    ScriptedViewer viewer(guest_settings());
    ASSERT_TRUE(viewer.run_until([&] { return viewer.streaming() || viewer.closed_reason(); }))
        << viewer.closed_reason().value_or("");
    ASSERT_TRUE(viewer.streaming()) << viewer.closed_reason().value_or("");
    ASSERT_TRUE(viewer.run_until([&] { return !events->of<model::HostEvent::ViewerReady>().empty(); }));
    const auto ready = events->of<model::HostEvent::ViewerReady>();
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].viewer.guest_name, "Ann");
    // The viewer's address with the port it connected from, as the host reports it outside.
    const std::string address = "127.0.0.1:" + std::to_string(viewer.control_port());
    EXPECT_EQ(ready[0].viewer.remote_address, address);
    ASSERT_EQ(host->viewers().size(), 1u);
    EXPECT_EQ(host->viewers()[0].remote_address, address);

    viewer.send(wire::ControlMessage(wire::InputEvent(wire::Key{42, true, false, 0})));
    ASSERT_TRUE(viewer.run_until([&] { return !events->of<model::HostEvent::Input>().empty(); }));
    const auto input = events->of<model::HostEvent::Input>()[0];
    EXPECT_EQ(input.session, ready[0].viewer.session);
    const auto* key = std::get_if<model::InputEvent::Key>(&input.event.value);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->code, 42);
}

// Submitted video reaches the viewer as sealed datagrams and is rebuilt whole.
TEST_F(HostEngineTest, SubmittedVideoArrivesAsSealedDatagrams) {
    start_host();
    ScriptedViewer viewer(guest_settings());
    ASSERT_TRUE(viewer.run_until([&] { return !events->of<model::HostEvent::ViewerReady>().empty(); }));
    const std::uint64_t session = events->of<model::HostEvent::ViewerReady>()[0].viewer.session;
    const auto decision = host->frame_decision(session, false);
    EXPECT_TRUE(decision.encode);
    Bytes frame(20'000);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7);
    const std::size_t before = viewer.datagrams_received();
    const auto id = host->submit_video(session, frame, true);
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(viewer.run_until([&] { return !viewer.frames().empty(); }));
    EXPECT_EQ(viewer.frames()[0].id, *id);
    EXPECT_EQ(viewer.frames()[0].data, frame);
    EXPECT_TRUE(viewer.frames()[0].keyframe);
    EXPECT_GE(viewer.datagrams_received() - before, frame.size() / 1200);
    EXPECT_EQ(host->submit_video(session + 1, frame, true), std::nullopt);  // no such session
}

// Stop tells every viewer, and every session's closing is handed to the listener's queue before
// the task ends: it arrives, and only then does the delivery thread let the listener go.
TEST_F(HostEngineTest, StopDeliversEverySessionsClosingBeforeTheTaskEnds) {
    start_host();
    ScriptedViewer first(guest_settings());
    ASSERT_TRUE(first.run_until([&] { return events->of<model::HostEvent::ViewerReady>().size() == 1; }));
    ScriptedViewer second(guest_settings());
    ASSERT_TRUE(second.run_until([&] { return events->of<model::HostEvent::ViewerReady>().size() == 2; }));
    host->stop();
    host->stop();  // a second stop changes nothing
    EXPECT_TRUE(host->task_for_testing().join_blocking().ok());
    std::weak_ptr<test::HostEvents> listener = events;
    auto kept = events;
    events.reset();
    ASSERT_TRUE(test::eventually([&] { return listener.use_count() == 1; }));  // only `kept` holds it
    const auto closed = kept->of<model::HostEvent::ViewerClosed>();
    ASSERT_EQ(closed.size(), 2u);
    for (const auto& c : closed) EXPECT_EQ(c.reason, "host stopped");
    for (ScriptedViewer* v : {&first, &second}) {
        ASSERT_TRUE(v->run_until([&] { return v->closed_reason().has_value(); }));
        EXPECT_EQ(v->closed_reason(), "host stopped");
    }
    events = kept;
}

// Held inside its callback for an approval, until the test lets it go on.
class HeldListener final : public engine::HostListener {
public:
    explicit HeldListener(std::shared_ptr<test::Gate> gate) : gate_(std::move(gate)) {}
    void on_event(model::HostEvent event) override {
        if (!std::holds_alternative<model::HostEvent::ApprovalRequested>(event.value)) return;
        asked = true;
        gate_->wait();
    }
    std::atomic<bool> asked{false};

private:
    std::shared_ptr<test::Gate> gate_;
};

// The engine's last owner waits, as it lets go, for the delivery thread to end: a listener still
// inside a callback after the engine stopped holds the release up, and has been let go (its
// thread ended) once the release is back.
TEST_F(HostEngineTest, ReleaseWaitsForTheDeliveryThreadToEnd) {
    auto gate = std::make_shared<test::Gate>();
    auto listener = std::make_shared<HeldListener>(gate);
    std::weak_ptr<HeldListener> held = listener;
    const HeldListener* calls = listener.get();  // alive while its thread is
    auto started = engine::HostEngine::start(loopback_options(), signer, secrets, std::move(listener));
    ASSERT_TRUE(started.ok());
    host = std::move(started.value());
    host->set_guest_code("abcd-efgh");
    ScriptedViewer viewer(guest_settings());
    ASSERT_TRUE(viewer.run_until([&] { return calls->asked.load(); }));
    host->stop();
    ASSERT_TRUE(host->task_for_testing().join_blocking().ok());  // the queue is closed: only the callback is left
    EXPECT_FALSE(test::returns_while_held(*gate, [&] { host.reset(); }))
        << "the engine was gone while its listener was still being called";
    EXPECT_TRUE(held.expired());
}

// A task that fails unexpectedly still reports every open session's closing before it ends.
TEST_F(HostEngineTest, AnAbnormalEndStillReportsTheClosing) {
    start_host();
    ScriptedViewer viewer(guest_settings());
    ASSERT_TRUE(viewer.run_until([&] { return !events->of<model::HostEvent::ViewerReady>().empty(); }));
    const std::uint64_t session = events->of<model::HostEvent::ViewerReady>()[0].viewer.session;
    host->fail_task_for_testing("out of memory");
    auto ended = host->task_for_testing().join_blocking();
    ASSERT_FALSE(ended.ok());
    EXPECT_EQ(ended.error(), "out of memory");
    ASSERT_TRUE(events->wait_for<model::HostEvent::ViewerClosed>());
    const auto closed = events->of<model::HostEvent::ViewerClosed>();
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].session, session);
    EXPECT_EQ(closed[0].reason, "the host engine stopped: out of memory");
    // The viewer's connection went with the task.
    EXPECT_TRUE(viewer.run_until([&] { return viewer.control_closed(); }));
}

// Waking binds both sockets again on their own ports; a session goes on over the new ones.
TEST_F(HostEngineTest, WakeBindsTheSocketsAgain) {
    start_host();
    ScriptedViewer viewer(guest_settings());
    ASSERT_TRUE(viewer.run_until([&] { return !events->of<model::HostEvent::ViewerReady>().empty(); }));
    const std::uint16_t control = host->control_port();
    host->suspend();  // no relay registration: nothing to do
    host->wake();
    viewer.send(wire::ControlMessage(wire::InputEvent(wire::Key{7, true, false, 0})));
    ASSERT_TRUE(viewer.run_until([&] { return !events->of<model::HostEvent::Input>().empty(); }));
    // A new connection still reaches the listener on its old port.
    asio::io_context context;
    asio::ip::tcp::socket probe(context);
    std::error_code ec;
    probe.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), control), ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(host->control_port(), control);
    EXPECT_TRUE(viewer.streaming());
    for (const auto& e : events->all()) {
        if (const auto* log = std::get_if<model::HostEvent::Log>(&e.value)) {
            EXPECT_EQ(log->message.find("could not"), std::string::npos) << log->message;
        }
    }
}

// The own-devices password record: loaded at start, checked on a blocking thread, kept when a
// reload finds it damaged, replaced when a reload finds a new one.
TEST_F(HostEngineTest, PasswordRecordLoadedReloadedAndDamaged) {
    save_password("correct horse");
    start_host();
    host->set_policy({.unattended = true, .allows_browsers = false, .can_inject_input = true});

    auto admitted_with = [&](const std::string& typed) -> std::optional<std::string> {
        auto settings = own_device_settings();
        ScriptedViewer viewer(std::move(settings));
        viewer.machine().set_password(typed);
        viewer.run_until([&] { return viewer.streaming() || viewer.closed_reason(); });
        if (viewer.streaming()) return std::nullopt;
        return viewer.closed_reason().value_or("neither admitted nor refused");
    };
    EXPECT_EQ(admitted_with("correct horse"), std::nullopt);

    ASSERT_TRUE(secrets->save("password.access", as_bytes("{\"memoryKib\": 8")).ok());
    auto damaged = host->reload_password();
    ASSERT_FALSE(damaged.ok());
    const auto* platform = std::get_if<model::EngineError::Platform>(&damaged.error().value);
    ASSERT_NE(platform, nullptr);
    EXPECT_TRUE(platform->reason.starts_with("secret store: the own-devices password's record: ")) << platform->reason;
    EXPECT_EQ(admitted_with("correct horse"), std::nullopt);  // the old record stayed

    save_password("battery staple");
    ASSERT_TRUE(host->reload_password().ok());
    EXPECT_EQ(admitted_with("battery staple"), std::nullopt);
    EXPECT_EQ(admitted_with("correct horse"), "wrong Quorel password");

    ASSERT_TRUE(secrets->remove("password.access").ok());
    ASSERT_TRUE(host->reload_password().ok());  // none set: no new device is taken
    EXPECT_NE(admitted_with("battery staple"), std::nullopt);
}

// A phone takes calls only: an own device that calls and asks to send files is let into the call,
// but is not granted files, even where a download folder was given.
TEST_F(HostEngineTest, ACallsOnlyHostGrantsNoFiles) {
    save_password("correct horse");
    TempFolder downloads{"orbenvaile-calls-only"};
    auto options = loopback_options();
    options.calls_only = true;
    options.download_folder = downloads.path().string();
    start_host(std::move(options));
    host->set_policy({.unattended = true, .allows_browsers = false, .can_inject_input = true});

    auto settings = own_device_settings();
    settings.options.call = true;
    settings.options.control_status = true;
    settings.options.files = true;
    ScriptedViewer caller(std::move(settings));
    caller.machine().set_password("correct horse");
    ASSERT_TRUE(caller.run_until([&] { return !events->of<model::HostEvent::ViewerReady>().empty(); }))
        << caller.closed_reason().value_or("");
    const auto ready = events->of<model::HostEvent::ViewerReady>()[0];
    EXPECT_TRUE(ready.viewer.is_call);
    EXPECT_FALSE(ready.viewer.receives_files);
    ASSERT_TRUE(caller.run_until([&] { return caller.streaming(); }));
    EXPECT_FALSE(caller.machine().takes_files());
}

TEST_F(HostEngineTest, StartRefusals) {
    struct Row {
        const char* name;
        std::function<void(model::HostOptions&)> change;
        std::string reason;
    };
    const Row rows[] = {
        {"control address", [](model::HostOptions& o) { o.control_address = "localhost:1"; }, "not an address: localhost:1"},
        {"udp address", [](model::HostOptions& o) { o.udp_address = "127.0.0.1"; }, "not an address: 127.0.0.1"},
        {"relay key", [](model::HostOptions& o) {
             o.rendezvous = model::RendezvousOptions{model::RelayEndpoint{"relay", 3478}, Bytes(31, 1), std::nullopt};
         }, "the relay key is 32 bytes"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto options = loopback_options();
        r.change(options);
        auto started = engine::HostEngine::start(options, signer, secrets, events);
        ASSERT_FALSE(started.ok());
        const auto* invalid = std::get_if<model::EngineError::InvalidArgument>(&started.error().value);
        ASSERT_NE(invalid, nullptr);
        EXPECT_EQ(invalid->reason, r.reason);
    }

    // A taken control port is an I/O error, and leaves no UDP socket behind.
    start_host();
    auto options = loopback_options();
    options.control_address = "127.0.0.1:" + std::to_string(host->control_port());
    options.udp_address = "127.0.0.1:0";
    auto taken = engine::HostEngine::start(options, signer, secrets, events);
    ASSERT_FALSE(taken.ok());
    EXPECT_TRUE(std::holds_alternative<model::EngineError::Io>(taken.error().value));
}

// A thread the system will not start is an I/O error of the start, with the system's text.
TEST_F(HostEngineTest, AThreadThatCannotStartIsAnIoError) {
    using What = io::RefuseStartsForTesting::What;
    const std::string refusal = io::RefuseStartsForTesting::system_refusal();
    const struct {
        What what;
        std::string reason;
    } rows[] = {
        {What::runtime, "the engine's runtime starts: " + refusal},
        {What::delivery_thread, "a delivery thread starts: " + refusal},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.reason);
        std::weak_ptr<test::HostEvents> listener = events;
        {
            io::RefuseStartsForTesting refuse(r.what);
            auto started = engine::HostEngine::start(loopback_options(), signer, secrets, events);
            ASSERT_FALSE(started.ok());
            const auto* failed = std::get_if<model::EngineError::Io>(&started.error().value);
            ASSERT_NE(failed, nullptr);
            EXPECT_EQ(failed->reason, r.reason);
        }
        EXPECT_EQ(listener.use_count(), 1);  // the failed start kept no hold on the listener
    }
    start_host();  // and a later start goes ahead
}

}  // namespace
}  // namespace orbenvaile::client
