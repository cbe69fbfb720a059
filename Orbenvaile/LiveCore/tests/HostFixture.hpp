// The host side on fakes and the manual clock: engines, clipboard, call side, account engine and
// password store, with what it logs and emits kept for the test.
#pragma once

#include <gtest/gtest.h>

#include "Orbenvaile/LiveCore/LiveHost.hpp"
#include "Orbenvaile/LiveCore/LiveViewer.hpp"
#include "dispatch/ManualClock.hpp"
#include "testing/live/FakeHostEngine.hpp"
#include "testing/live/FakePasteboard.hpp"

namespace Orbenvaile::live {

// A viewer's input as the engine reports it, from the media module's record.
inline HostEvent::input inputFrom(std::uint64_t session, const InputEvent& event) {
    return {session, LiveViewing::coreInput(event)};
}

struct HostFixture : ::testing::Test {
    dispatch::ManualClock clock;
    std::unique_ptr<dispatch::Executor> main = clock.makeExecutor({"main", "orbenvaile"});
    std::unique_ptr<dispatch::Executor> worker = clock.makeExecutor(dispatch::QueueName::fromLabel("orbenvaile.work"));
    OrbenvaileLiveTesting::FakeHostEngineFactory engines;
    OrbenvaileLiveTesting::FakePasteboard board;
    OrbenvaileLiveTesting::RecordingCallSide calls;
    OrbenvaileLiveTesting::FakeAccountEngine account;
    OrbenvaileLiveTesting::FakePasswordStore store;
    std::vector<std::string> logs;
    std::vector<CoreEvent> emitted;

    // Deps with everything above; `withAccount` false leaves the account engine out.
    LiveHost::Deps deps(bool withAccount = true) {
        LiveHost::Deps d{.main = *main, .clock = clock, .engines = engines, .pasteboard = board, .calls = calls,
                         .account = withAccount ? &account : nullptr};
        d.log = [this](const std::string& l) { logs.push_back(l); };
        d.emit = [this](CoreEvent e) { emitted.push_back(std::move(e)); };
        d.passwords = &store;
        d.worker = worker.get();
        return d;
    }
};

}  // namespace Orbenvaile::live
