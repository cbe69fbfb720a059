// The host engine and the call machine as the application holds them: every operation crosses
// the C interface to the real core.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "OrbenvaileEngine/CoreObjects.hpp"
#include "OrbenvaileEngine/CoreRuntime.hpp"
#include "EventLog.hpp"

namespace OrbenvaileEngine {
namespace {

using namespace std::chrono_literals;

// Keeps every event with the name of the thread it came on.
class Recorder final : public HostListener, public EventLog<HostEvent> {
public:
    void onEvent(const HostEvent& event) override { add(event); }
    bool waitFor(std::size_t count) {
        return waitUntil([count](const std::vector<HostEvent>& events) { return events.size() >= count; });
    }
};

std::shared_ptr<HostEngine> startHost(const std::shared_ptr<HostListener>& listener) {
    return HostEngine::start(HostOptions::init("127.0.0.1:0", "127.0.0.1:0"), softwareSigner(), memorySecretStore(), listener);
}

// Control connections from loopback that never say hello: past a few, the host drops one and
// logs it, which gives a listener an event without a viewer.
class SilentConnections {
public:
    explicit SilentConnections(std::uint16_t port) {
        for (int i = 0; i < 7; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) fds_.push_back(fd);
            std::this_thread::sleep_for(20ms);
        }
    }
    ~SilentConnections() {
        for (int fd : fds_) close(fd);
    }

private:
    std::vector<int> fds_;
};

// The core lets a listener go once its engine's threads have ended; nothing of the engine runs
// after that, so the test can end.
void waitUntilListenersLetGo() {
    for (int i = 0; i < 500 && coreHandleMap<HostListener>().size() != 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(coreHandleMap<HostListener>().size(), 0u);
}

const std::string* logText(const HostEvent& event) {
    const auto* log = std::get_if<HostEvent::log>(&event.value);
    return log != nullptr ? &log->message : nullptr;
}

TEST(HostEngineObject, StartsOperatesAndStops) {
    const auto events = std::make_shared<Recorder>();
    const auto host = startHost(events);
    EXPECT_NE(host->controlPort(), 0);
    EXPECT_NE(host->udpPort(), 0);
    EXPECT_TRUE(host->isViewOnly(77));
    EXPECT_EQ(host->requestedSize(77), std::nullopt);
    EXPECT_EQ(host->stats(77), std::nullopt);
    EXPECT_EQ(host->controllingSession(), std::nullopt);
    EXPECT_EQ(host->submitVideo(77, {0, 0, 0, 1}, true), std::nullopt);
    EXPECT_TRUE(host->viewers().empty());
    EXPECT_FALSE(host->ringAnsweredElsewhere(5));
    host->reloadPassword();
    host->approve(5, true);
    host->deny(5);
    host->denyUnreached(5);
    host->setPolicy({true, false, true});
    host->setGuestCode(std::string("abcd-efgh"));
    host->setInvitations({{1, 2}, {3}});
    host->setDisplays({{1, 1920, 1080, true}});

    // The log line comes on the host's own delivery thread.
    host->shareClipboard("copied here");
    SilentConnections crowd(host->controlPort());
    ASSERT_TRUE(events->waitFor(1));
    {
        std::lock_guard lock(events->mutex);
        ASSERT_NE(logText(events->items[0]), nullptr);
        EXPECT_NE(logText(events->items[0])->find("control connections"), std::string::npos);
        EXPECT_EQ(events->threads[0], "orb-host-events");  // the delivery thread, its name shortened to fit
    }
    host->stop();
    host->stop();
    waitUntilListenersLetGo();
}

TEST(HostEngineObject, StartRefusalsAreTypedErrors) {
    const auto events = std::make_shared<Recorder>();
    struct Row {
        HostOptions options;
        EngineError expected;
    };
    HostOptions badKey = HostOptions::init("127.0.0.1:0", "127.0.0.1:0");
    badKey.rendezvous = RendezvousOptions{{"127.0.0.1", 3478}, Data(31, 1), std::nullopt};
    const Row rows[] = {
        {HostOptions::init("localhost:47800", "127.0.0.1:0"), EngineError{EngineError::InvalidArgument{"not an address: localhost:47800"}}},
        {HostOptions::init("127.0.0.1:0", "127.0.0.1"), EngineError{EngineError::InvalidArgument{"not an address: 127.0.0.1"}}},
        {badKey, EngineError{EngineError::InvalidArgument{"the relay key is 32 bytes"}}},
    };
    for (const Row& row : rows) {
        try {
            (void)HostEngine::start(row.options, softwareSigner(), memorySecretStore(), events);
            ADD_FAILURE() << row.expected.description();
        } catch (const EngineError& e) {
            EXPECT_EQ(e, row.expected);
        }
    }
    // Nothing the failed starts were given is still held for the core.
    EXPECT_EQ(coreHandleMap<HostListener>().size(), 0u);
}

// A listener that calls the engine back from inside onEvent, and one that lets go of the last
// reference there, on the engine's own delivery thread.
TEST(HostEngineObject, ListenerCallsBackAndLetsGoOnTheDeliveryThread) {
    const auto events = std::make_shared<Recorder>();
    std::shared_ptr<HostEngine> host = startHost(events);
    std::weak_ptr<HostEngine> weak = host;
    {
        std::lock_guard lock(events->mutex);
        events->react = [weak](const HostEvent&) {
            if (auto h = weak.lock()) {
                h->approve(1, false);
                h->stop();
            }
        };
    }
    SilentConnections first(host->controlPort());
    ASSERT_TRUE(events->waitFor(1));

    const auto second = std::make_shared<Recorder>();
    std::shared_ptr<HostEngine> last = startHost(second);
    auto held = std::make_shared<std::shared_ptr<HostEngine>>(last);
    std::weak_ptr<HostEngine> gone = last;
    last.reset();
    {
        std::lock_guard lock(second->mutex);
        second->react = [held](const HostEvent&) { held->reset(); };
    }
    SilentConnections other((*held)->controlPort());
    ASSERT_TRUE(second->waitFor(1));
    EXPECT_TRUE(gone.expired());
    host.reset();
    waitUntilListenersLetGo();
}

using Ev = CallMachineEvent;

TEST(CallMachineObject, OperationsCrossAndEventsComeBack) {
    const auto incoming = CallMachine::incoming("ann-id", "Ann");
    EXPECT_EQ(incoming->events(), (std::vector<Ev>{Ev{Ev::ring{{"ann-id", "Ann"}}}}));
    EXPECT_TRUE(incoming->events().empty());
    EXPECT_LE(incoming->nextTimeoutMs().value_or(0), 30000u);
    EXPECT_GT(incoming->nextTimeoutMs().value_or(0), 29000u);
    EXPECT_EQ(incoming->direction(), CallDirection::incoming);
    EXPECT_EQ(incoming->peer(), (CallPerson{"ann-id", "Ann"}));
    incoming->remoteEnded(true);
    EXPECT_EQ(incoming->events(),
              (std::vector<Ev>{Ev{Ev::stopRinging{}}, Ev{Ev::ended{CallEndReason::answeredElsewhere}}}));
    EXPECT_EQ(incoming->state(), (CallMachineState{CallMachineState::ended{CallEndReason::answeredElsewhere}}));
    EXPECT_EQ(incoming->nextTimeoutMs(), std::nullopt);

    struct Row {
        const char* refusal;
        CallEndReason reason;
    };
    for (const Row& row : {Row{"they are not taking calls right now", CallEndReason::notDisturbed},
                           Row{"they are not taking calls right now!", CallEndReason::failed}}) {
        const auto outgoing = CallMachine::outgoing("bob-id", "Bob");
        EXPECT_LE(outgoing->nextTimeoutMs().value_or(0), 35000u);
        EXPECT_GT(outgoing->nextTimeoutMs().value_or(0), 34000u);
        outgoing->refused(row.refusal);
        EXPECT_EQ(outgoing->state(), (CallMachineState{CallMachineState::ended{row.reason}})) << row.refusal;
    }

    const auto knock = CallMachine::askToJoin("cy-id", "Cy");
    EXPECT_EQ(knock->state(), (CallMachineState{CallMachineState::knocking{}}));
    knock->answered();
    knock->addPerson("dee-id", "Dee");
    knock->joinRequested("eve-id", "Eve");
    knock->letIn("eve-id");
    knock->personDeclined("dee-id", CallEndReason::declined);
    EXPECT_EQ(knock->events(), (std::vector<Ev>{Ev{Ev::connected{}}, Ev{Ev::invite{{"dee-id", "Dee"}}},
                                                Ev{Ev::joinRequested{{"eve-id", "Eve"}}}, Ev{Ev::joinRequestClosed{{"eve-id", "Eve"}}},
                                                Ev{Ev::letIn{{"eve-id", "Eve"}}}, Ev{Ev::inviteEnded{{"dee-id", "Dee"}, CallEndReason::declined}}}));
    EXPECT_EQ(knock->participants(), (std::vector<CallPerson>{{"cy-id", "Cy"}}));
    knock->personLeft("cy-id");
    EXPECT_EQ(knock->state(), (CallMachineState{CallMachineState::ended{CallEndReason::hungUp}}));
}

// One object used from several threads at once: each call passes its own clone of the handle.
TEST(CallMachineObject, SharedAcrossThreads) {
    const auto call = CallMachine::outgoing("bob-id", "Bob");
    call->answered();
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&call, t] {
            for (int i = 0; i < 200; ++i) {
                const std::string id = "p" + std::to_string(t) + "-" + std::to_string(i);
                call->personJoined(id, "P");
                (void)call->participants();
                call->personLeft(id);
                (void)call->events();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(call->participants(), (std::vector<CallPerson>{{"bob-id", "Bob"}}));
    EXPECT_EQ(call->state(), (CallMachineState{CallMachineState::connected{}}));
}

TEST(CallMachineObject, NoHandleMakesNoCoreCall) {
    // A stand-in replaces every operation; its destruction frees nothing.
    { CallMachine standIn{CallMachine::NoHandle{}}; }
    { HostEngine standIn{HostEngine::NoHandle{}}; }
    SUCCEED();
}

}  // namespace
}  // namespace OrbenvaileEngine
