// The account engine through its exported entries, as a plain C caller drives it: arguments that
// cannot be lifted, calls against the stand-in services on loopback, references and futures that
// outlive the caller's own reference.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "orbenvaile/client/boundary/bound.hpp"
#include "orbenvaile/standin/standin.hpp"
#include "orbenvaile_core.h"

namespace orbenvaile::client::boundary {
namespace {

using namespace std::chrono_literals;

CoreCallStatus fresh() { return CoreCallStatus{CORE_CALL_SUCCESS, {0, 0, nullptr}}; }

std::string text_of(CoreBuffer buf) {
    std::string out(reinterpret_cast<const char*>(buf.data), static_cast<std::size_t>(buf.len));
    model::core_buffer_release(buf);
    return out;
}
CoreBuffer text(std::string_view s) { return model::lower_string(s); }
CoreBuffer raw(Bytes b) { return model::core_buffer_copy(b.data(), b.size()); }

// Continuations by handle: each poll gets a new one; a waiter sleeps until its answer arrives.
struct Continuations {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::uint64_t, std::int8_t> answers;
    std::uint64_t next = 1;
};
Continuations& continuations() {
    static Continuations c;
    return c;
}
void on_continuation(std::uint64_t handle, std::int8_t result) {
    std::lock_guard lock(continuations().mutex);
    continuations().answers[handle] = result;
    continuations().changed.notify_all();
}

template <class Raw>
struct Kind {
    void (*poll)(std::uint64_t, CoreFutureContinuationCallback, std::uint64_t);
    Raw (*complete)(std::uint64_t, CoreCallStatus*);
    void (*free)(std::uint64_t);
};
const Kind<CoreBuffer> kBuffer{orbenvaile_client_future_poll_buffer, orbenvaile_client_future_complete_buffer,
                               orbenvaile_client_future_free_buffer};
const Kind<void> kVoid{orbenvaile_client_future_poll_void, orbenvaile_client_future_complete_void,
                       orbenvaile_client_future_free_void};
const Kind<std::uint32_t> kU32{orbenvaile_client_future_poll_u32, orbenvaile_client_future_complete_u32,
                               orbenvaile_client_future_free_u32};

// One poll; the handle of its continuation.
template <class Raw>
std::uint64_t poll_once(std::uint64_t future, const Kind<Raw>& kind) {
    std::uint64_t handle = 0;
    {
        std::lock_guard lock(continuations().mutex);
        handle = continuations().next;
        continuations().next += 2;
    }
    kind.poll(future, on_continuation, handle);
    return handle;
}
// Waits for a poll's answer (bounded); nullopt when none came.
std::optional<std::int8_t> answer(std::uint64_t handle, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(continuations().mutex);
    if (!continuations().changed.wait_for(lock, limit, [&] { return continuations().answers.count(handle) != 0; }))
        return std::nullopt;
    return continuations().answers[handle];
}

// How an awaited call ended: the status code, the result or error bytes.
struct Ended {
    std::int8_t code = CORE_CALL_SUCCESS;
    std::string message = {};  // status 2
    CoreBuffer value{0, 0, nullptr};
    std::uint32_t number = 0;
    CoreBuffer error{0, 0, nullptr};
};

template <class Raw>
Ended complete(std::uint64_t future, const Kind<Raw>& kind) {
    Ended e;
    CoreCallStatus s = fresh();
    if constexpr (std::is_same_v<Raw, CoreBuffer>) {
        e.value = kind.complete(future, &s);
    } else if constexpr (std::is_same_v<Raw, std::uint32_t>) {
        e.number = kind.complete(future, &s);
    } else {
        kind.complete(future, &s);
    }
    e.code = s.code;
    if (s.code == CORE_CALL_UNEXPECTED_ERROR) e.message = text_of(s.errorBuf);
    if (s.code == CORE_CALL_ERROR) e.error = s.errorBuf;
    kind.free(future);
    return e;
}

// Polls until ready, completes once and frees once.
template <class Raw>
Ended await(std::uint64_t future, const Kind<Raw>& kind) {
    for (int i = 0; i < 100; ++i) {
        const auto a = answer(poll_once(future, kind));
        if (!a) break;
        if (*a == 0) return complete(future, kind);
    }
    ADD_FAILURE() << "the future was never ready";
    return Ended{CORE_CALL_CANCELLED};
}

template <class T>
T value_of(Ended e) {
    EXPECT_EQ(e.code, CORE_CALL_SUCCESS) << e.message;
    auto v = model::lift<T>(e.value);
    EXPECT_TRUE(v.ok());
    return v.ok() ? std::move(v).value() : T{};
}
model::AccountError error_of(Ended e) {
    EXPECT_EQ(e.code, CORE_CALL_ERROR) << e.message;
    auto v = model::lift<model::AccountError>(e.error);
    EXPECT_TRUE(v.ok());
    return v.ok() ? std::move(v).value() : model::AccountError{};
}

class AccountBoundaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        live_before_ = live_handles_for_testing();
        standin_.add_provider_token("apple.com", "apple-token", ann_, "raw-nonce");
    }
    void TearDown() override {
        if (engine_ != 0) free_engine();
        EXPECT_EQ(live_handles_for_testing(), live_before_) << "a core handle was left behind";
    }

    model::BackendSettings settings() const {
        model::BackendSettings s;
        s.project_id = standin_.options().project_id;
        s.project_number = standin_.options().project_number;
        s.api_key = standin_.options().api_key;
        s.google_client_id = "1234-abcd.apps.googleusercontent.com";
        s.google_redirect_uri = "https://app.test/return";
        const std::string base = standin_.base_url();
        s.endpoints = model::EndpointOverrides{base, base, base, base + "/o/oauth2/v2/auth", base + "/token",
                                               standin_.key_set_url()};
        return s;
    }
    std::uint64_t make_engine() {
        CoreCallStatus s = fresh();
        const std::uint64_t store = orbenvaile_client_fn_func_memory_secret_store(&s);
        engine_ = orbenvaile_client_fn_constructor_accountengine_new(model::lower(settings()), store,
                                                                   text((temp_.path() / "store").string()), &s);
        EXPECT_EQ(s.code, CORE_CALL_SUCCESS);
        EXPECT_EQ(engine_ % 2, 0u);
        return engine_;
    }
    // The reference a call consumes.
    std::uint64_t ref() {
        CoreCallStatus s = fresh();
        const std::uint64_t h = orbenvaile_client_fn_clone_accountengine(engine_, &s);
        EXPECT_EQ(s.code, CORE_CALL_SUCCESS);
        return h;
    }
    void free_engine() {
        CoreCallStatus s = fresh();
        orbenvaile_client_fn_free_accountengine(std::exchange(engine_, 0), &s);
        EXPECT_EQ(s.code, CORE_CALL_SUCCESS);
    }
    void sign_in() {
        const auto info = value_of<model::AccountInfo>(
            await(orbenvaile_client_fn_method_accountengine_sign_in(ref(), model::lower(model::SignInMethod::Apple),
                                                                    text("apple-token"),
                                                                    model::lower(std::optional<std::string>("raw-nonce"))),
                  kBuffer));
        ASSERT_EQ(info.uid, "u-ann");
    }

    OrbenvaileEngine::platform::TempFolder temp_{"account-boundary"};
    standin::StandIn standin_;
    standin::User ann_{"u-ann", "ann@example.com", "Ann", true};
    std::uint64_t engine_ = 0;
    std::size_t live_before_ = 0;
};

TEST_F(AccountBoundaryTest, ArgumentsThatCannotBeLiftedAreReportedAtTheFirstPollWithNoWorkDone) {
    make_engine();
    Bytes short_check = model::encode(model::AccountCheck{1, "u", {1}, {2}, {3}, std::nullopt, "10.0.0.2"});
    short_check.resize(short_check.size() - 3);
    struct Case {
        const char* what;
        std::function<std::uint64_t(std::uint64_t)> call;  // given the engine reference
        std::string message;
        bool no_result = false;  // a future of the void kind
    };
    const std::vector<Case> cases{
        {"a bool byte of 2", [](std::uint64_t e) { return orbenvaile_client_fn_method_accountengine_delete_account(e, 2); },
         "Failed to convert arg 'handing_over':\nunexpected byte for Boolean", true},
        {"SignInMethod 3",
         [](std::uint64_t e) {
             return orbenvaile_client_fn_method_accountengine_sign_in(e, raw({0, 0, 0, 3}), text("t"), raw({0}));
         },
         "Failed to convert arg 'method':\nInvalid SignInMethod enum value: 3"},
        {"a later argument after a good one",
         [](std::uint64_t e) {
             return orbenvaile_client_fn_method_accountengine_sign_in(e, raw({0, 0, 0, 1}), text("t"), raw({2}));
         },
         "Failed to convert arg 'nonce':\nunexpected tag byte for Option"},
        {"a check cut short",
         [&](std::uint64_t e) {
             return orbenvaile_client_fn_method_accountengine_verify_account(e, raw(short_check), raw({0}));
         },
         "Failed to convert arg 'check':\n"},
        {"bytes left over",
         [](std::uint64_t e) { return orbenvaile_client_fn_method_accountengine_snapshot(e, raw({0, 0})); },
         "Failed to convert arg 'this_mac_id':\njunk data left in buffer after lifting"},
        {"text that is not UTF-8",
         [](std::uint64_t e) { return orbenvaile_client_fn_method_accountengine_leave_team(e, raw({0xFF})); },
         "Failed to convert arg 'team_id':\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t live = live_handles_for_testing();
        const std::uint64_t future = c.call(ref());
        // The call gave the engine reference up at once: only the future is new.
        EXPECT_EQ(live_handles_for_testing(), live + 1);
        // Ready inside the first poll.
        const auto a = answer(c.no_result ? poll_once(future, kVoid) : poll_once(future, kBuffer), 0ms);
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(*a, 0);
        const Ended e = c.no_result ? complete(future, kVoid) : complete(future, kBuffer);
        EXPECT_EQ(e.code, CORE_CALL_UNEXPECTED_ERROR);
        EXPECT_EQ(e.message.rfind(c.message, 0), 0u) << e.message;
    }
    EXPECT_TRUE(standin_.log().empty());

    // A synchronous method's record is read before any work: nothing is written.
    CoreCallStatus s = fresh();
    orbenvaile_client_fn_method_accountengine_add_allowed_client(ref(), raw({0, 0, 0, 1, 'x'}), &s);
    EXPECT_EQ(s.code, CORE_CALL_UNEXPECTED_ERROR);
    EXPECT_EQ(text_of(s.errorBuf).rfind("Failed to convert arg 'client':\n", 0), 0u);
    s = fresh();
    EXPECT_EQ(value_of<std::vector<model::AllowedClientRecord>>(
                  Ended{CORE_CALL_SUCCESS, {}, orbenvaile_client_fn_method_accountengine_allowed_clients(ref(), &s)}),
              std::vector<model::AllowedClientRecord>{});

    // An engine handle that is no longer live is the first poll's failure too.
    const std::uint64_t stale = engine_;
    free_engine();
    const Ended e = await(orbenvaile_client_fn_method_accountengine_id_token(stale), kBuffer);
    EXPECT_EQ(e.code, CORE_CALL_UNEXPECTED_ERROR);
    EXPECT_EQ(e.message, "the handle names no live object of this type");
}

TEST_F(AccountBoundaryTest, MethodsRoundTripAgainstTheStandIn) {
    make_engine();
    CoreCallStatus s = fresh();
    EXPECT_EQ(value_of<std::optional<model::AccountInfo>>(
                  Ended{CORE_CALL_SUCCESS, {}, orbenvaile_client_fn_method_accountengine_current(ref(), &s)}),
              std::nullopt);
    ASSERT_NO_FATAL_FAILURE(sign_in());
    const auto current = value_of<std::optional<model::AccountInfo>>(
        Ended{CORE_CALL_SUCCESS, {}, orbenvaile_client_fn_method_accountengine_current(ref(), &s)});
    ASSERT_TRUE(current);
    EXPECT_EQ(current->email, "ann@example.com");

    const auto team = value_of<model::TeamRecord>(
        await(orbenvaile_client_fn_method_accountengine_create_team(ref(), text("Crew")), kBuffer));
    EXPECT_EQ(team.name, "Crew");
    EXPECT_TRUE(standin_.document("groups/" + team.id));
    const auto snap = value_of<model::DirectorySnapshot>(
        await(orbenvaile_client_fn_method_accountengine_snapshot(ref(), model::lower(std::optional<std::string>())),
              kBuffer));
    ASSERT_EQ(snap.teams.size(), 1u);
    EXPECT_EQ(snap.teams[0].id, team.id);

    // A typed failure of an awaited method, and one with no result.
    EXPECT_EQ(error_of(await(orbenvaile_client_fn_method_accountengine_set_admin(ref(), text(team.id), text("u-ann"), 0),
                             kVoid)),
              (model::AccountError{model::AccountError::Refused{
                  "Name another admin first: a team cannot be left without one."}}));
    EXPECT_EQ(await(orbenvaile_client_fn_method_accountengine_invite(ref(), text(team.id), text("bo@example.com")), kVoid)
                  .code,
              CORE_CALL_SUCCESS);
    EXPECT_TRUE(standin_.document("invites/bo@example.com/groups/" + team.id));
    // No account with a phone in the last snapshot: nothing is sent and the count is 0.
    const Ended rang = await(orbenvaile_client_fn_method_accountengine_request_ring(
                                 ref(), text(standin_.base_url()), model::lower(std::vector<std::string>{"u-bo"}), text("c1")),
                             kU32);
    EXPECT_EQ(rang.code, CORE_CALL_SUCCESS);
    EXPECT_EQ(rang.number, 0u);

    // An account check of an unsigned message is refused, with success.
    const auto decision = value_of<model::AccountDecision>(await(
        orbenvaile_client_fn_method_accountengine_verify_account(
            ref(), model::lower(model::AccountCheck{1, "u-ann", Bytes(65, 4), Bytes(64, 1), {1}, std::nullopt, "10.0.0.2"}),
            model::lower(std::optional<std::string>())),
        kBuffer));
    EXPECT_EQ(decision, (model::AccountDecision{model::AccountDecision::Refused{model::AccountRefusal::Refused}}));

    // The local store, synchronously.
    model::CallHistoryRecord call{"c1", model::CallDirection::Incoming, "Studio", "own mac", "10.0.0.2:1", 5, 6};
    orbenvaile_client_fn_method_accountengine_add_call(ref(), model::lower(call), &s);
    ASSERT_EQ(s.code, CORE_CALL_SUCCESS);
    EXPECT_EQ(value_of<std::vector<model::CallHistoryRecord>>(
                  Ended{CORE_CALL_SUCCESS, {}, orbenvaile_client_fn_method_accountengine_calls(ref(), &s)}),
              std::vector<model::CallHistoryRecord>{call});
    EXPECT_EQ(orbenvaile_client_fn_method_accountengine_is_allowed_client(ref(), text("nobody"), &s), 0);
    orbenvaile_client_fn_method_accountengine_sign_out(ref(), &s);
    EXPECT_EQ(value_of<std::optional<model::AccountInfo>>(
                  Ended{CORE_CALL_SUCCESS, {}, orbenvaile_client_fn_method_accountengine_current(ref(), &s)}),
              std::nullopt);
    EXPECT_EQ(error_of(await(orbenvaile_client_fn_method_accountengine_id_token(ref()), kBuffer)),
              model::AccountError{model::AccountError::NotSignedIn{}});
}

TEST_F(AccountBoundaryTest, ReferencesCloneAndFree) {
    make_engine();
    CoreCallStatus s = fresh();
    const std::uint64_t clone = orbenvaile_client_fn_clone_accountengine(engine_, &s);
    EXPECT_EQ(clone, engine_);  // one more reference to the same object
    orbenvaile_client_fn_free_accountengine(clone, &s);
    EXPECT_EQ(s.code, CORE_CALL_SUCCESS);
    free_engine();
    // Every reference gone: the handle names nothing any more.
    (void)orbenvaile_client_fn_clone_accountengine(clone, &s);
    EXPECT_EQ(s.code, CORE_CALL_UNEXPECTED_ERROR);
    EXPECT_EQ(text_of(s.errorBuf), "the handle names no live object of this type");
}

TEST_F(AccountBoundaryTest, SnapshotCompletesAfterTheEngineIsReleased) {
    make_engine();
    ASSERT_NO_FATAL_FAILURE(sign_in());
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, let_go = false;
    standin_.add_fault("GET", standin_.documents_prefix() + "/invites/ann@example.com/groups", 1,
                       standin::Fault::held_by([&] {
                           std::unique_lock lock(mutex);
                           held = true;
                           changed.notify_all();
                           changed.wait_for(lock, 20s, [&] { return let_go; });
                       }));
    const std::size_t requests = standin_.log().size();
    const std::uint64_t future =
        orbenvaile_client_fn_method_accountengine_snapshot(ref(), model::lower(std::optional<std::string>()));
    EXPECT_EQ(standin_.log().size(), requests);  // nothing before the first poll
    const std::uint64_t first = poll_once(future, kBuffer);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return held; }));
    }
    free_engine();  // the application's last reference
    EXPECT_FALSE(answer(first, 0ms).has_value());
    {
        std::lock_guard lock(mutex);
        let_go = true;
        changed.notify_all();
    }
    ASSERT_EQ(answer(first), std::optional<std::int8_t>(0));
    const auto snap = value_of<model::DirectorySnapshot>(complete(future, kBuffer));
    EXPECT_TRUE(snap.teams.empty());
}

TEST_F(AccountBoundaryTest, TwoSnapshotsRunAtTheSameTime) {
    make_engine();
    ASSERT_NO_FATAL_FAILURE(sign_in());
    // Each invitation read waits until the other one has arrived too; one after the other, the
    // first would wait out its limit.
    const std::string path = standin_.documents_prefix() + "/invites/ann@example.com/groups";
    std::atomic<bool> together{true};
    standin_.add_fault("GET", path, 0, standin::Fault::held_by([&] {
                           for (int i = 0; i < 500 && standin_.count("GET", path) < 2; ++i) std::this_thread::sleep_for(10ms);
                           if (standin_.count("GET", path) < 2) together = false;
                       }));
    const auto none = [] { return model::lower(std::optional<std::string>()); };
    const std::uint64_t first = orbenvaile_client_fn_method_accountengine_snapshot(ref(), none());
    const std::uint64_t second = orbenvaile_client_fn_method_accountengine_snapshot(ref(), none());
    const std::uint64_t a = poll_once(first, kBuffer);
    const std::uint64_t b = poll_once(second, kBuffer);
    ASSERT_EQ(answer(a), std::optional<std::int8_t>(0));
    ASSERT_EQ(answer(b), std::optional<std::int8_t>(0));
    EXPECT_TRUE(together);
    EXPECT_TRUE(value_of<model::DirectorySnapshot>(complete(first, kBuffer)).teams.empty());
    EXPECT_TRUE(value_of<model::DirectorySnapshot>(complete(second, kBuffer)).teams.empty());
}

TEST_F(AccountBoundaryTest, FreeingAFutureNeverStopsItsWork) {
    make_engine();
    ASSERT_NO_FATAL_FAILURE(sign_in());
    const std::size_t requests = standin_.log().size();
    // Freed before its first poll: nothing starts.
    kBuffer.free(orbenvaile_client_fn_method_accountengine_create_team(ref(), text("Never")));
    // Freed while its task runs: the team is still made.
    const std::uint64_t future = orbenvaile_client_fn_method_accountengine_create_team(ref(), text("Anyway"));
    (void)poll_once(future, kBuffer);
    kBuffer.free(future);
    free_engine();
    bool made = false;
    for (int i = 0; i < 1000 && !made; ++i) {
        for (const auto& r : standin_.log())
            if (r.method != "GET" && r.body.find("Anyway") != std::string::npos) made = true;
        if (!made) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(made);
    for (std::size_t i = requests; i < standin_.log().size(); ++i)
        EXPECT_EQ(standin_.log()[i].body.find("Never"), std::string::npos);
}

}  // namespace
}  // namespace orbenvaile::client::boundary
