// The relay path end to end on loopback: a host engine registers at the test relay, a viewer
// engine from outside the host's network comes in through it, and the session's control bytes
// and datagrams all travel by way of the relay.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "orbenvaile/testing/relay.hpp"
#include "orbenvaile/client/engine/viewer_after_close.hpp"
#include "viewer_engine_fixture.hpp"

namespace orbenvaile::client {
namespace {

using namespace std::chrono_literals;

constexpr const char* kViewerAddress = "203.0.113.9";

struct RelayPathTest : test::ViewerEngineFixture {
    orbenvaile::testing::TestRelay relay{
        {.seed = 7, .freshness_ms = 600'000, .keepalive_ms = 200, .reported_viewer_address = kViewerAddress}};

    model::HostOptions relay_host_options(std::optional<std::string> uid = std::string("uid-host")) {
        model::HostOptions o = loopback_options();
        const auto key = relay.public_key();
        o.rendezvous = model::RendezvousOptions{model::RelayEndpoint{"127.0.0.1", relay.port()}, Bytes(key.begin(), key.end()),
                                                std::move(uid)};
        return o;
    }
    // An account device that does not know the host's address: it goes through the relay at once.
    model::ViewerOptions through_relay() {
        model::ViewerOptions o = account_options();
        o.host = "studio-mac.example.com";
        o.fallback = model::RelayEndpoint{"127.0.0.1", relay.port()};
        return o;
    }
    std::vector<std::string> host_logs() {
        std::vector<std::string> out;
        for (const auto& l : events->of<model::HostEvent::Log>()) out.push_back(l.message);
        return out;
    }
    bool logged(const std::string& text) {
        return test::eventually([&] {
            const auto logs = host_logs();
            return std::find(logs.begin(), logs.end(), text) != logs.end();
        });
    }
};

Bytes frame_bytes(std::uint32_t id, std::size_t size) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + id * 5);
    return b;
}

TEST_F(RelayPathTest, AViewerFromOutsideStreamsAndControlsThroughTheRelay) {
    start_host(relay_host_options());
    ASSERT_TRUE(events->wait_for<model::HostEvent::RelayRegistered>());
    const auto registered = events->of<model::HostEvent::RelayRegistered>()[0];
    EXPECT_EQ(registered.relay.host, "127.0.0.1");
    EXPECT_EQ(registered.relay.port, relay.port());
    const std::string reachable =
        "reachable through the relay server 127.0.0.1:" + std::to_string(relay.port()) + ", registered by its own key";
    EXPECT_TRUE(logged(reachable));

    connect(through_relay());
    ASSERT_TRUE(viewer_events->wait_state("streaming")) << ::testing::PrintToString(viewer_events->states());
    const auto session = host_session();
    ASSERT_TRUE(session);
    const auto ready = events->of<model::HostEvent::ViewerReady>()[0].viewer;
    EXPECT_EQ(ready.remote_address, std::string(kViewerAddress) + " (relay)");
    EXPECT_TRUE(ready.uses_relay);
    EXPECT_TRUE(logged("viewer " + std::string(kViewerAddress) +
                       " (relay) connected through the relay server (viewer build unknown)"));
    const auto joined = relay.counts();
    EXPECT_EQ(joined.notices, 1u);
    EXPECT_EQ(joined.joins, 1u);
    EXPECT_GE(joined.binds, 1u);
    EXPECT_GE(joined.refreshes, 1u);
    EXPECT_EQ(joined.refused_binds, 0u);
    EXPECT_EQ(joined.refused_refreshes, 0u);

    // Video goes host to viewer as relay datagrams; input comes back on the joined connection.
    constexpr std::uint32_t kFrames = 20;
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        // Never more than four frames ahead of what the sink has taken: the queue to the
        // platform holds eight, and a sink left behind (its thread waiting for a processor) is
        // the drop-to-a-keyframe case, tested on its own.
        if (i >= 4) {
            ASSERT_TRUE(media->wait_frames(i - 4)) << "the sink took " << media->frames().size() << " of " << i << " frames";
        }
        ASSERT_EQ(host->submit_video(*session, frame_bytes(i, i == 0 ? 40'000 : 3'000 + i * 10), i == 0), i);
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(media->wait_frames(kFrames))
        << test::stream_seen(media->frames().size(), viewer->stats()) << "; the relay carried "
        << relay.counts().to_viewer << " datagrams to the viewer";
    const auto frames = media->frames();
    for (std::uint32_t i = 0; i < kFrames; ++i)
        EXPECT_EQ(frames[i].data, frame_bytes(i, i == 0 ? 40'000 : 3'000 + i * 10)) << i;
    viewer->send_input(model::InputEvent{model::InputEvent::Key{42, true, false, 0}});
    ASSERT_TRUE(events->wait_for<model::HostEvent::Input>());
    EXPECT_EQ(events->of<model::HostEvent::Input>()[0].session, *session);
    const auto stats = viewer->stats();
    EXPECT_TRUE(stats.control_through_relay);
    EXPECT_EQ(stats.path, "udpRelay");
    EXPECT_GT(relay.counts().to_viewer, kFrames);
    EXPECT_GT(relay.counts().to_host, 0u);
}

// The host tells the relay its end as soon as the session's relay socket is open, not at the
// refresh a second later: until then nothing of the session can cross.
TEST_F(RelayPathTest, TheHostsEndIsBoundAsSoonAsItsRelaySocketOpens) {
    start_host(relay_host_options());
    ASSERT_TRUE(events->wait_for<model::HostEvent::RelayRegistered>());
    connect(through_relay());
    // The viewer binds its end on the welcome, when the host opens its relay socket.
    ASSERT_TRUE(relay.wait([](const auto& c) { return c.binds >= 1; }));
    EXPECT_TRUE(relay.wait([](const auto& c) { return c.refreshes >= 1; }, 500ms))
        << "the host's end was not bound within half a second of the viewer's";
    ASSERT_TRUE(viewer_events->wait_state("streaming")) << ::testing::PrintToString(viewer_events->states());
    EXPECT_EQ(relay.counts().refused_refreshes, 0u);
}

// On the local network the control connection goes direct while the video takes the relay the
// viewer asked for.
TEST_F(RelayPathTest, OnlyTheVideoTakesTheRelayWhenTheViewerAsks) {
    start_host(relay_host_options());
    ASSERT_TRUE(events->wait_for<model::HostEvent::RelayRegistered>());
    model::ViewerOptions o = account_options();
    o.relay = model::RelayEndpoint{"127.0.0.1", relay.port()};
    connect(o);
    ASSERT_TRUE(viewer_events->wait_state("streaming")) << ::testing::PrintToString(viewer_events->states());
    const auto session = host_session();
    ASSERT_TRUE(session);
    // A direct control connection: the viewer's own address and port, not the relay's form.
    EXPECT_TRUE(events->of<model::HostEvent::ViewerReady>()[0].viewer.remote_address.starts_with("127.0.0.1:"));
    for (std::uint32_t i = 0; i < 5; ++i) host->submit_video(*session, frame_bytes(i, 2'000), i == 0);
    ASSERT_TRUE(media->wait_frames(5));
    const auto stats = viewer->stats();
    EXPECT_FALSE(stats.control_through_relay);
    EXPECT_EQ(stats.path, "udpRelay");
    EXPECT_EQ(relay.counts().joins, 0u);
    EXPECT_GE(relay.counts().to_viewer, 5u);
}

// The relay stops talking: seventy seconds on, the host gives the connection up, says so once
// and registers again after its first back-off.
TEST_F(RelayPathTest, ARelayThatGoesSilentIsRegisteredWithAgain) {
    start_host(relay_host_options());
    ASSERT_TRUE(relay.wait([](const auto& c) { return c.registrations == 1; }));
    ASSERT_TRUE(events->wait_for<model::HostEvent::RelayRegistered>());
    relay.set_silent(true);
    // A keep-alive already on its way may land after a skip; then the next skip finds the silence.
    const std::string silent = "the relay server went silent: registering again";
    bool said = false;
    for (int tries = 0; tries < 5 && !said; ++tries) {
        host->skip_clock_for_testing(70'000'000);
        said = test::eventually([&] {
            const auto logs = host_logs();
            return std::find(logs.begin(), logs.end(), silent) != logs.end();
        });
    }
    ASSERT_TRUE(said);
    EXPECT_EQ(relay.counts().registrations, 1u);
    relay.set_silent(false);
    host->skip_clock_for_testing(2'000'000);
    ASSERT_TRUE(relay.wait([](const auto& c) { return c.registrations == 2; }));
    ASSERT_TRUE(events->wait_for<model::HostEvent::RelayRegistered>(2));
}

// Suspended, the host leaves the relay at once and stays away; woken, it registers again at once.
TEST_F(RelayPathTest, SuspendLeavesTheRelayAndWakeComesBack) {
    start_host(relay_host_options());
    ASSERT_TRUE(relay.wait([](const auto& c) { return c.registrations == 1 && c.hosts == 1; }));
    host->suspend();
    ASSERT_TRUE(relay.wait([](const auto& c) { return c.hosts == 0; }));
    host->skip_clock_for_testing(120'000'000);  // nothing is retried while suspended
    connect(through_relay());
    ASSERT_TRUE(viewer_events->wait_state("closed"));
    EXPECT_EQ(relay.counts().registrations, 1u);
    host->wake();
    ASSERT_TRUE(relay.wait([](const auto& c) { return c.registrations == 2 && c.hosts == 1; }));
}

// Without an account nothing can be registered: said once, then tried again quietly after 2 s,
// 4 s and so on. `wake` starts over at once.
TEST_F(RelayPathTest, WithoutAnAccountTheFailureIsSaidOnce) {
    start_host(relay_host_options(std::nullopt));
    const std::string line =
        "no registration by account could be made (no account is signed in on this Mac): registering again";
    EXPECT_TRUE(logged(line));
    host->skip_clock_for_testing(2'000'000);  // most likely fails again, quietly
    host->set_account_uid(std::string("uid-host"));
    bool registered = false;
    for (int tries = 0; tries < 10 && !registered; ++tries) {
        host->skip_clock_for_testing(4'000'000);
        registered = relay.wait([](const auto& c) { return c.registrations == 1; }, 1s);
    }
    ASSERT_TRUE(registered);
    const auto logs = host_logs();
    EXPECT_EQ(std::count(logs.begin(), logs.end(), line), 1);
    EXPECT_EQ(relay.counts().refused_registrations, 0u);
}

// A viewer that asks the relay for a Mac that is not registered there is told so.
TEST_F(RelayPathTest, AHostThatIsNotRegisteredIsUnknownToTheRelay) {
    start_host();
    connect(through_relay());
    ASSERT_TRUE(viewer_events->wait_state("closed")) << ::testing::PrintToString(viewer_events->states());
    const auto states = viewer_events->states();
    EXPECT_TRUE(states.back().ends_with("the relay server does not know this Mac: it is not sharing, or not reachable that way"))
        << states.back();
    EXPECT_EQ(relay.counts().unknown_hosts, 1u);
}

// The person at the host says no to a viewer that came through the relay: the host's sentence
// crosses the relay before the connection closes, each time.
TEST_F(RelayPathTest, ARefusalThroughTheRelayArrivesBeforeTheClose) {
    start_host(relay_host_options());
    ASSERT_TRUE(events->wait_for<model::HostEvent::RelayRegistered>());
    std::weak_ptr<engine::HostEngine> weak = host;
    events->on_approval = [weak](const model::ApprovalRequest& r) {
        if (auto h = weak.lock()) h->deny(r.id);
    };
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        viewer_events = std::make_shared<test::ViewerEvents>();
        connect(through_relay());
        ASSERT_TRUE(viewer_events->wait_state("closed")) << ::testing::PrintToString(viewer_events->states());
        EXPECT_EQ(viewer_events->states().back(), "closed: the person at the host said no");
        viewer->stop();
        (void)viewer->task_for_testing().join_blocking();
    }
}

// The relay restarts under a session that was up, and comes back before the host's back-off
// brings its registration there again: until then it tells the viewer at once that it does not
// know the host. (The host's registration is held away by suspending it, and let go by waking it,
// as its back-off would.)
struct RelayRestartTest : test::ViewerEngineFixture {
    orbenvaile::testing::TestRelayOptions relay_options{
        .seed = 7, .freshness_ms = 600'000, .keepalive_ms = 200, .reported_viewer_address = kViewerAddress};
    std::unique_ptr<orbenvaile::testing::TestRelay> relay = std::make_unique<orbenvaile::testing::TestRelay>(relay_options);
    std::uint16_t port = relay->port();

    // Streaming through the relay, then the relay stopped, the host kept from registering, and the
    // relay back on its port, answering at once, until the viewer has been told twice that the
    // relay does not know the host.
    void restart_under_a_session() {
        ASSERT_NO_FATAL_FAILURE(stream_through_the_relay());
        ASSERT_NO_FATAL_FAILURE(restart_the_relay());
    }
    void stream_through_the_relay() {
        model::HostOptions o = loopback_options();
        const auto key = relay->public_key();
        o.rendezvous = model::RendezvousOptions{model::RelayEndpoint{"127.0.0.1", port}, Bytes(key.begin(), key.end()),
                                                std::string("uid-host")};
        start_host(o);
        ASSERT_TRUE(events->wait_for<model::HostEvent::RelayRegistered>());
        model::ViewerOptions v = account_options();
        v.host = "studio-mac.example.com";
        v.fallback = model::RelayEndpoint{"127.0.0.1", port};
        connect(v);
        ASSERT_TRUE(viewer_events->wait_state("streaming")) << ::testing::PrintToString(viewer_events->states());
    }
    void restart_the_relay() {
        const std::size_t streams = count("streaming"), drops = count("reconnecting");
        relay.reset();
        ASSERT_TRUE(viewer_events->wait_state("reconnecting", drops + 1)) << ::testing::PrintToString(viewer_events->states());
        ASSERT_EQ(count("streaming"), streams);
        host->suspend();
        relay_options.port = port;
        relay_options.unknown_host_hold_ms = 0;
        relay = std::make_unique<orbenvaile::testing::TestRelay>(relay_options);
        relay->wait([&](const auto& c) { return c.unknown_hosts >= 2 || closed(); }, 20s);
        ASSERT_FALSE(closed()) << "the relay said it did not know the host " << relay->counts().unknown_hosts
                               << " times: " << ::testing::PrintToString(viewer_events->states());
        ASSERT_GE(relay->counts().unknown_hosts, 2u) << ::testing::PrintToString(viewer_events->states());
    }
    std::size_t count(const std::string& prefix) {
        const auto states = viewer_events->states();
        return static_cast<std::size_t>(
            std::count_if(states.begin(), states.end(), [&](const std::string& s) { return s.starts_with(prefix); }));
    }
    bool closed() {
        const auto states = viewer_events->states();
        return std::any_of(states.begin(), states.end(), [](const std::string& s) { return s.starts_with("closed"); });
    }
};

// Each restart has its own bound: a session that streamed again after one, long ago, is not ended
// at the next for the time of the first.
TEST_F(RelayRestartTest, ASessionThatWasUpComesBackOnceTheHostIsRegisteredAgain) {
    ASSERT_NO_FATAL_FAILURE(stream_through_the_relay());
    for (std::size_t round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(restart_the_relay());
        EXPECT_FALSE(closed()) << ::testing::PrintToString(viewer_events->states());
        host->wake();
        ASSERT_TRUE(viewer_events->wait_state("streaming", round + 1)) << ::testing::PrintToString(viewer_events->states());
        viewer->skip_clock_for_testing(engine::kHostUnknownAfterUpUs);
    }
    const auto states = viewer_events->states();
    EXPECT_FALSE(closed()) << ::testing::PrintToString(states);
    // The relay's end is told as the relay's (or, when the stopped relay reset the connection, as
    // the connection lost), never as the host's, and its verdict as it came, while it is tried again.
    const auto first = std::find_if(states.begin(), states.end(), [](const auto& s) { return s.starts_with("reconnecting"); });
    ASSERT_NE(first, states.end());
    EXPECT_TRUE(*first == "reconnecting 2000: the relay server closed the connection" ||
                first->starts_with("reconnecting 2000: connection lost: "))
        << *first;
    const std::string unknown = "reconnecting 2000: directly: studio-mac.example.com is not an address of this network; "
                                "through the relay server: the relay server does not know this Mac: it is not "
                                "sharing, or not reachable that way";
    EXPECT_NE(std::find(states.begin(), states.end(), unknown), states.end()) << ::testing::PrintToString(states);
}

// A host that stays unknown (it stopped sharing, or cannot reach the relay) ends the session,
// with the relay's words, once the bound has passed, not before.
TEST_F(RelayRestartTest, AHostThatStaysUnknownEndsTheSessionAfterTheBound) {
    ASSERT_NO_FATAL_FAILURE(restart_under_a_session());
    EXPECT_FALSE(closed()) << ::testing::PrintToString(viewer_events->states());
    viewer->skip_clock_for_testing(engine::kHostUnknownAfterUpUs);
    ASSERT_TRUE(viewer_events->wait_state("closed")) << ::testing::PrintToString(viewer_events->states());
    EXPECT_EQ(viewer_events->states().back(),
              "closed: directly: studio-mac.example.com is not an address of this network; through the relay server: "
              "the relay server does not know this Mac: it is not sharing, or not reachable that way");
}

}  // namespace
}  // namespace orbenvaile::client
