#include <gtest/gtest.h>

#include <optional>

#include "Orbenvaile/LiveCore/ControlServiceAdapter.hpp"
#include "Orbenvaile/LiveCore/LiveCore.hpp"
#include "OrbenvaileEngine/Records.hpp"
#include "dispatch/ManualClock.hpp"
#include "testing/control/FakeControlPlatform.hpp"
#include "testing/live/FakeSides.hpp"

namespace Orbenvaile {
namespace {

using dispatch::Async;

// Runs a task that finishes without waiting (everything here does) and gives its result or error.
template <class T>
struct Outcome {
    std::optional<T> value;
    std::optional<CoreError> error;
};

template <class T>
Async<> collect(Async<T> task, Outcome<T>& out) {
    try {
        out.value = co_await std::move(task);
    } catch (...) {
        out.error = LiveCore::describe(std::current_exception());
    }
}

Async<> collectVoid(Async<> task, Outcome<bool>& out) {
    try {
        co_await std::move(task);
        out.value = true;
    } catch (...) {
        out.error = LiveCore::describe(std::current_exception());
    }
}

template <class T>
Outcome<T> run(Async<T> task) {
    Outcome<T> out;
    dispatch::spawn(collect(std::move(task), out));
    return out;
}

Outcome<bool> run(Async<> task) {
    Outcome<bool> out;
    dispatch::spawn(collectVoid(std::move(task), out));
    return out;
}

// The values the settings give are kept by the facade as well as handed to the sides.
TEST(LiveCoreTest, KeepsTheValuesTheSettingsGive) {
    dispatch::ManualClock clock;
    auto main = clock.makeExecutor({"main", "main"});
    dispatch::OnManualExecutor onMain(*main);
    OrbenvaileLiveTesting::FakeSides fakes(*main, clock);
    LiveCore core(fakes.facade());
    core.setUnattended(true);
    core.setHiddenFromOthers(true);
    EXPECT_TRUE(run(core.setAllowsBrowsers(true)).value);
    EXPECT_TRUE(run(core.setShareSettings({VideoQuality::medium, 5, 7})).value);
    EXPECT_TRUE(run(core.setDirectoryVisible(true)).value);
    EXPECT_TRUE(run(core.helperChanged(true, true)).value);
    core.setMuted(true);
    EXPECT_TRUE(core.unattended());
    EXPECT_TRUE(core.hiddenFromOthers());
    EXPECT_TRUE(core.allowsBrowsers());
    EXPECT_TRUE(core.directoryVisible());
    EXPECT_TRUE(core.canControl());
    EXPECT_TRUE(core.muted());
    EXPECT_EQ(core.shareSettings(), (ShareSettings{VideoQuality::medium, 5, 7}));
}

TEST(LiveCoreTest, DescribeTranslatesEveryErrorByOneTable) {
    using A = OrbenvaileEngine::AccountError;
    using E = OrbenvaileEngine::EngineError;
    using live::AccountFailure;
    const struct {
        const char* what;
        std::exception_ptr error;
        CoreError want;
    } rows[] = {
        {"core error", std::make_exception_ptr(CoreError::network("n")), CoreError::network("n")},
        {"cancelled", std::make_exception_ptr(CoreError::cancelled()), CoreError::cancelled()},
        {"sole admin", std::make_exception_ptr(A{A::SoleAdmin{{"A", "B"}}}),
         CoreError::notAllowed("You are the only admin of A, B.")},
        {"account network", std::make_exception_ptr(A{A::Network{"offline"}}), CoreError::network("offline")},
        {"account refused", std::make_exception_ptr(A{A::Refused{"no"}}), CoreError::notAllowed("no")},
        {"account other", std::make_exception_ptr(A{A::Other{"odd"}}), CoreError::other("odd")},
        {"not signed in", std::make_exception_ptr(A{A::NotSignedIn{}}), CoreError::notSignedIn()},
        {"recent sign-in", std::make_exception_ptr(A{A::RecentSignInRequired{}}), CoreError::recentSignInRequired()},
        {"account side's sole admin", std::make_exception_ptr(AccountFailure::soleAdmin({"Lab"})),
         CoreError::notAllowed("You are the only admin of Lab.")},
        {"account side's network", std::make_exception_ptr(AccountFailure::network("down")), CoreError::network("down")},
        {"engine io", std::make_exception_ptr(E{E::Io{"connection reset"}}), CoreError::network("connection reset")},
        {"engine not allowed", std::make_exception_ptr(E{E::NotAllowed{"wrong password"}}),
         CoreError::notAllowed("wrong password")},
        {"engine malformed", std::make_exception_ptr(E{E::Malformed{}}), CoreError::other("Something arrived broken.")},
        {"engine invalid argument", std::make_exception_ptr(E{E::InvalidArgument{"bad port"}}),
         CoreError::other("bad port")},
        {"engine platform", std::make_exception_ptr(E{E::Platform{"no camera"}}), CoreError::other("no camera")},
        {"anything else", std::make_exception_ptr(std::runtime_error("boom")), CoreError::other("boom")},
        {"not an exception", std::make_exception_ptr(42), CoreError::other("Something went wrong.")},
    };
    for (const auto& row : rows) EXPECT_EQ(LiveCore::describe(row.error), row.want) << row.what;
}

Async<bool> answerTrue() { co_return true; }
Async<bool> answerThrows() {
    throw CoreError::other("x");
    co_return true;
}

TEST(ControlServiceAdapterTest, CarriesStateStatusAndPasswordQuestions) {
    ::testing::control::FakeControlPlatform f;
    auto client = std::make_shared<HelperClient>(f.platform());
    ControlServiceAdapter adapter(client, f.log);
    EXPECT_EQ(adapter.state(), ControlServiceState::needsPermission);
    EXPECT_FALSE(adapter.canControl());
    int changes = 0;
    adapter.setOnChange([&] { ++changes; });
    adapter.start();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(adapter.state(), ControlServiceState::ready);
    EXPECT_EQ(adapter.canControl(), std::optional<bool>(true));

    std::optional<bool> reply;
    adapter.setCheckCurtainPassword([](std::string pw) { return pw == "ok" ? answerTrue() : answerThrows(); });
    client->checkCurtainPassword("ok", [&](bool b) { reply = b; });
    EXPECT_EQ(reply, std::optional<bool>(true));
    reply.reset();
    client->checkCurtainPassword("bad", [&](bool b) { reply = b; });
    EXPECT_EQ(reply, std::optional<bool>(false));  // a failed check is no match
    reply.reset();
    adapter.setCurtainPasswordIsSet([] { return answerThrows(); });
    client->curtainPasswordIsSet([&](bool b) { reply = b; });
    EXPECT_EQ(reply, std::optional<bool>(false));
    adapter.stop();
}

// The facade is called on its main executor only: in debug builds a call from any other thread
// stops the program, saying which operation and where it came from.
TEST(LiveCoreTest, OperationsRunOnTheMainExecutorItIsGiven) {
    dispatch::ManualClock clock;
    auto main = clock.makeExecutor({"main", "main"});
    auto other = clock.makeExecutor({"other", "other"});
    std::optional<OrbenvaileLiveTesting::FakeSides> fakes;
    std::optional<LiveCore> core;
    main->runSync([&] {
        fakes.emplace(*main, clock);
        core.emplace(fakes->facade());
        core->hangUp();
        EXPECT_FALSE(core->callConnected());
    });
    EXPECT_DEBUG_DEATH(core->hangUp(), "hangUp.* runs on main, called from a thread of no executor");
    EXPECT_DEBUG_DEATH(other->runSync([&] { core->setMuted(true); }), "setMuted.* runs on main, called from other");
    main->runSync([&] {
        core.reset();
        fakes.reset();
    });
}

}  // namespace
}  // namespace Orbenvaile
