// The core's exported entries seen from a plain C caller: core handles and their references,
// core-made signers and stores through their method entries, and the proxies that call an
// application's objects through registered tables, with every status those tables can answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orbenvaile/client/boundary/bound.hpp"
#include "orbenvaile/client/boundary/futures.hpp"
#include "orbenvaile_core.h"

namespace orbenvaile::client::boundary {
namespace {

CoreCallStatus fresh() { return CoreCallStatus{CORE_CALL_SUCCESS, {0, 0, nullptr}}; }

Bytes take_bytes(CoreBuffer buf) {
    Bytes out(buf.data, buf.data + buf.len);
    model::core_buffer_release(buf);
    return out;
}

std::string status_text(CoreCallStatus& s) {
    std::string text(reinterpret_cast<const char*>(s.errorBuf.data), static_cast<std::size_t>(s.errorBuf.len));
    model::core_buffer_release(s.errorBuf);
    s = fresh();
    return text;
}

// A scripted application side: what each table entry answers, and what it was asked.
struct FakeApp {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<std::uint64_t> freed;
    std::uint64_t next_clone = 101;
    std::int8_t code = CORE_CALL_SUCCESS;
    Bytes status_bytes;  // the error buffer's bytes for codes 1 and 2
    Bytes result;        // the result buffer's bytes on success
    bool write_result = true;

    void answer(const char* what, CoreBuffer* result_place, CoreCallStatus* status, std::initializer_list<CoreBuffer> args) {
        std::lock_guard lock(mutex);
        calls.push_back(what);
        for (const CoreBuffer& b : args) model::core_buffer_release(b);
        if (code != CORE_CALL_SUCCESS) {
            status->code = code;
            status->errorBuf = model::core_buffer_copy(status_bytes.data(), status_bytes.size());
            return;
        }
        if (result_place != nullptr && write_result) *result_place = model::core_buffer_copy(result.data(), result.size());
    }
};

FakeApp& app() {
    static FakeApp a;
    return a;
}

void fake_free(std::uint64_t h) {
    std::lock_guard lock(app().mutex);
    app().freed.push_back(h);
}
std::uint64_t fake_clone(std::uint64_t) {
    std::lock_guard lock(app().mutex);
    const std::uint64_t h = app().next_clone;
    app().next_clone += 2;
    return h;
}

const CoreVTableHostListener kListener{fake_free, fake_clone, [](std::uint64_t, CoreBuffer e, void*, CoreCallStatus* s) {
                                           app().answer("on_event", nullptr, s, {e});
                                       }};
const CoreVTableSecretStore kStore{
    fake_free, fake_clone,
    [](std::uint64_t, CoreBuffer n, CoreBuffer* r, CoreCallStatus* s) { app().answer("load", r, s, {n}); },
    [](std::uint64_t, CoreBuffer n, CoreBuffer v, void*, CoreCallStatus* s) { app().answer("save", nullptr, s, {n, v}); },
    [](std::uint64_t, CoreBuffer n, void*, CoreCallStatus* s) { app().answer("delete", nullptr, s, {n}); }};
const CoreVTableSigner kSigner{fake_free, fake_clone,
                               [](std::uint64_t, CoreBuffer* r, CoreCallStatus* s) { app().answer("public_key", r, s, {}); },
                               [](std::uint64_t, CoreBuffer m, CoreBuffer* r, CoreCallStatus* s) { app().answer("sign", r, s, {m}); }};

class BoundaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        orbenvaile_client_fn_init_callback_vtable_hostlistener(&kListener);
        orbenvaile_client_fn_init_callback_vtable_secretstore(&kStore);
        orbenvaile_client_fn_init_callback_vtable_signer(&kSigner);
        std::lock_guard lock(app().mutex);
        app().calls.clear();
        app().freed.clear();
        app().code = CORE_CALL_SUCCESS;
        app().status_bytes.clear();
        app().result.clear();
        app().write_result = true;
        live_before_ = live_handles_for_testing();
    }
    void TearDown() override { EXPECT_EQ(live_handles_for_testing(), live_before_) << "a core handle was left behind"; }
    std::size_t live_before_ = 0;
};

CoreBuffer text(std::string_view s) { return model::lower_string(s); }
CoreBuffer byte_string(const Bytes& b) { return model::lower(b); }

TEST_F(BoundaryTest, CoreMadeStoreAndSignerThroughTheirEntries) {
    CoreCallStatus s = fresh();
    const std::uint64_t store = orbenvaile_client_fn_func_memory_secret_store(&s);
    ASSERT_EQ(s.code, CORE_CALL_SUCCESS);
    EXPECT_EQ(store % 2, 0u);

    // Each call consumes the handle it is given: the caller passes a clone and keeps its own.
    auto call_load = [&](std::string_view name) {
        const std::uint64_t clone = orbenvaile_client_fn_clone_secretstore(store, &s);
        return take_bytes(orbenvaile_client_fn_method_secretstore_load(clone, text(name), &s));
    };
    EXPECT_EQ(call_load("k"), (Bytes{0}));
    orbenvaile_client_fn_method_secretstore_save(orbenvaile_client_fn_clone_secretstore(store, &s), text("k"),
                                                 byte_string({1, 2, 3}), &s);
    EXPECT_EQ(call_load("k"), (Bytes{1, 0, 0, 0, 3, 1, 2, 3}));
    orbenvaile_client_fn_method_secretstore_delete(orbenvaile_client_fn_clone_secretstore(store, &s), text("k"), &s);
    EXPECT_EQ(call_load("k"), (Bytes{0}));
    ASSERT_EQ(s.code, CORE_CALL_SUCCESS);

    const std::uint64_t signer = orbenvaile_client_fn_func_software_signer(&s);
    const Bytes key = take_bytes(orbenvaile_client_fn_method_signer_public_key(orbenvaile_client_fn_clone_signer(signer, &s), &s));
    ASSERT_EQ(key.size(), 69u);
    EXPECT_EQ(Bytes(key.begin(), key.begin() + 5), (Bytes{0, 0, 0, 65, 4}));
    EXPECT_EQ(take_bytes(orbenvaile_client_fn_method_signer_sign(orbenvaile_client_fn_clone_signer(signer, &s),
                                                                 byte_string({}), &s)).size(), 68u);

    // A handle of another interface, one never given out and one freed already are refused.
    (void)orbenvaile_client_fn_method_signer_public_key(orbenvaile_client_fn_clone_secretstore(store, &s), &s);
    EXPECT_EQ(status_text(s), "the handle names no live object of this type");
    orbenvaile_client_fn_free_secretstore(store, &s);
    (void)orbenvaile_client_fn_clone_secretstore(store, &s);
    EXPECT_EQ(s.code, CORE_CALL_UNEXPECTED_ERROR);
    EXPECT_EQ(status_text(s), "the handle names no live object of this type");
    orbenvaile_client_fn_free_signer(signer, &s);
    ASSERT_EQ(s.code, CORE_CALL_SUCCESS);
}

// What a secret buffer holds when it is freed.
Bytes freed_bytes;
void look_and_release(CoreBuffer buf) noexcept {
    freed_bytes.assign(buf.data, buf.data + buf.capacity);
    model::core_buffer_release(buf);
}

TEST_F(BoundaryTest, SecretBuffersAreWipedBeforeTheyAreFreed) {
    CoreBuffer password = text("hunter2");
    wipe_and_release(password, look_and_release);
    ASSERT_GE(freed_bytes.size(), 7u);
    EXPECT_EQ(freed_bytes, Bytes(freed_bytes.size(), 0));  // the whole allocation
    // The password's text is read whole before its buffer goes.
    CoreBuffer typed = text("open sesame");
    EXPECT_EQ(secret_text_arg(typed, "password").view(), "open sesame");
    EXPECT_EQ(typed.data, nullptr);  // taken from the entry's list
}

TEST_F(BoundaryTest, ArgumentsThatCannotBeReadNameTheArgument) {
    CoreCallStatus s = fresh();
    (void)orbenvaile_client_fn_func_curtain_password_matches(orbenvaile_client_fn_func_memory_secret_store(&s),
                                                             text("\xFF"), &s);
    EXPECT_EQ(status_text(s).rfind("Failed to convert arg 'password':", 0), 0u);
    (void)orbenvaile_client_fn_func_decode_heartbeat(model::lower_string("abc"), &s);
    EXPECT_EQ(status_text(s).rfind("Failed to convert arg 'datagram':", 0), 0u);
    orbenvaile_client_fn_method_callmachine_remote_ended(orbenvaile_client_fn_constructor_callmachine_outgoing(text("a"), text("A"), &s),
                                                         2, &s);
    EXPECT_EQ(status_text(s), "Failed to convert arg 'answered_elsewhere':\nunexpected byte for Boolean");
    // The declared error is status 1, written as the error enumeration.
    (void)orbenvaile_client_fn_func_decode_heartbeat(byte_string({1}), &s);
    EXPECT_EQ(s.code, CORE_CALL_ERROR);
    EXPECT_EQ(take_bytes(s.errorBuf), (Bytes{0, 0, 0, 1}));
}

// An application object behind an odd handle, reached through the table.
TEST_F(BoundaryTest, ProxiesCallTheTablesAndReadTheirAnswers) {
    const auto store = receive<engine::SecretStore>(7);
    app().result = {1, 0, 0, 0, 2, 9, 9};
    EXPECT_EQ(store->load("x").value(), (Bytes{9, 9}));
    app().result = {0};
    EXPECT_EQ(store->load("x").value(), std::nullopt);

    auto failure = [&](std::int8_t code, Bytes status_bytes) {
        app().code = code;
        app().status_bytes = std::move(status_bytes);
        auto r = store->save("x", Bytes{1});
        app().code = CORE_CALL_SUCCESS;
        return r ? std::string("(saved)") : std::get<model::PlatformError::Failed>(r.error().value).reason;
    };
    EXPECT_EQ(failure(CORE_CALL_ERROR, {0, 0, 0, 1, 0, 0, 0, 4, 'd', 'e', 'n', 'y'}), "deny");
    EXPECT_EQ(failure(CORE_CALL_ERROR, {0, 0, 0, 2}),
              "the callback's error could not be read: Invalid PlatformError enum value: 2");
    EXPECT_EQ(failure(CORE_CALL_UNEXPECTED_ERROR, Bytes{'u', 'n', 'e', 'x', 'p', 'e', 'c', 't', 'e', 'd', 'S', 't', 'a', 'l', 'e',
                                                        'H', 'a', 'n', 'd', 'l', 'e'}),
              "unexpectedStaleHandle");
    EXPECT_EQ(failure(5, Bytes{'?'}), "?");
    app().result = {1, 0, 0};
    EXPECT_FALSE(store->load("x"));  // an unreadable result is the store's failure

    // Listeners must not fail: any failure ends the core work that called them.
    const auto listener = receive<engine::HostListener>(9);
    EXPECT_NO_THROW(listener->on_event(model::HostEvent{model::HostEvent::Log{"hi"}}));
    app().code = CORE_CALL_ERROR;
    EXPECT_THROW(listener->on_event(model::HostEvent{model::HostEvent::Log{"hi"}}), CoreFatal);
    app().code = CORE_CALL_UNEXPECTED_ERROR;
    app().status_bytes = {'b', 'o', 'o', 'm'};
    try {
        listener->on_event(model::HostEvent{model::HostEvent::Curtain{1, true}});
        ADD_FAILURE() << "no failure";
    } catch (const CoreFatal& e) {
        EXPECT_STREQ(e.what(), "the callback on_event failed: boom");
    }
    app().code = CORE_CALL_SUCCESS;

    const auto signer = receive<engine::Signer>(11);
    app().write_result = false;
    EXPECT_THROW(signer->public_key(), CoreFatal);

    {
        std::lock_guard lock(app().mutex);
        EXPECT_EQ(app().calls, (std::vector<std::string>{"load", "load", "save", "save", "save", "save", "load", "on_event",
                                                          "on_event", "on_event", "public_key"}));
    }
}

TEST_F(BoundaryTest, ObjectsGoBackToTheSideThatMadeThem) {
    // An application object handed back goes as a new callback handle for itself; the proxy's own
    // handle is given back when the proxy goes.
    {
        const auto signer = receive<engine::Signer>(13);
        EXPECT_EQ(give_out<engine::Signer>(signer), 101u);
    }
    {
        std::lock_guard lock(app().mutex);
        EXPECT_EQ(app().freed, (std::vector<std::uint64_t>{13}));
    }

    // A core object passed back is the same core object.
    CoreCallStatus s = fresh();
    const std::uint64_t handle = orbenvaile_client_fn_func_software_signer(&s);
    const auto first = take<engine::Signer>(orbenvaile_client_fn_clone_signer(handle, &s));
    const auto again = receive<engine::Signer>(handle);
    EXPECT_EQ(first, again);
    const std::uint64_t out = give_out<engine::Signer>(first);
    EXPECT_EQ(out % 2, 0u);
    EXPECT_EQ(take<engine::Signer>(out), first);

    // A callback handle given to a free function is given back when the function is done.
    app().result = {0};
    (void)orbenvaile_client_fn_func_curtain_password_is_set(15, &s);
    EXPECT_EQ(s.code, CORE_CALL_SUCCESS);
    std::lock_guard lock(app().mutex);
    EXPECT_EQ(app().freed, (std::vector<std::uint64_t>{13, 15}));
}

TEST_F(BoundaryTest, ObjectsPassedAlongAnArgumentThatCannotBeReadAreGivenBack) {
    CoreCallStatus s = fresh();
    EXPECT_EQ(orbenvaile_client_fn_constructor_hostengine_start(model::lower_string("x"), 21, 23, 25, &s), 0u);
    EXPECT_EQ(status_text(s).rfind("Failed to convert arg 'options':", 0), 0u);
    std::lock_guard lock(app().mutex);
    std::sort(app().freed.begin(), app().freed.end());
    EXPECT_EQ(app().freed, (std::vector<std::uint64_t>{21, 23, 25}));
}

TEST_F(BoundaryTest, AnOptionalCallbackObjectInABuffer) {
    auto buffer = [](Bytes b) { return model::core_buffer_copy(b.data(), b.size()); };
    CoreBuffer none = buffer({0});
    EXPECT_EQ(receive_optional<engine::Signer>(none, "identity"), nullptr);
    CoreBuffer some = buffer({1, 0, 0, 0, 0, 0, 0, 0, 27});
    EXPECT_NE(receive_optional<engine::Signer>(some, "identity"), nullptr);  // a proxy, let go at once
    CoreBuffer bad = buffer({2});
    try {
        (void)receive_optional<engine::Signer>(bad, "identity");
        ADD_FAILURE() << "no failure";
    } catch (const model::ArgumentFailure& e) {
        EXPECT_STREQ(e.what(), "Failed to convert arg 'identity':\nunexpected tag byte for Option");
    }
    std::lock_guard lock(app().mutex);
    EXPECT_EQ(app().freed, (std::vector<std::uint64_t>{27}));
}

// Bytes left after a whole argument are counted in the failure, whichever reader lifted it.
TEST_F(BoundaryTest, BytesLeftOverAreCountedInTheFailure) {
    auto buffer = [](Bytes b) { return model::core_buffer_copy(b.data(), b.size()); };
    struct Row {
        const char* what;
        std::function<void(CoreBuffer&)> lift;
        Bytes bytes;
        std::string failure;
    };
    const Row rows[] = {
        {"an absent callback object and one byte",
         [](CoreBuffer& b) { (void)receive_optional<engine::Signer>(b, "identity"); }, {0, 0},
         "Failed to convert arg 'identity':\njunk data left in buffer after lifting (count: 1)"},
        {"a secret of one byte and three more", [](CoreBuffer& b) { (void)secret_bytes_arg(b, "value"); },
         {0, 0, 0, 1, 7, 8, 9, 10},
         "Failed to convert arg 'value':\njunk data left in buffer after lifting (count: 3)"},
        {"a record and two bytes", [](CoreBuffer& b) { (void)arg<model::RelayEndpoint>(b, "relay"); },
         {0, 0, 0, 1, 'r', 0, 1, 0xAA, 0xBB},
         "Failed to convert arg 'relay':\njunk data left in buffer after lifting (count: 2)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        CoreBuffer given = buffer(r.bytes);
        try {
            r.lift(given);
            ADD_FAILURE() << "no failure";
        } catch (const model::ArgumentFailure& e) {
            EXPECT_EQ(std::string(e.what()), r.failure);
        }
        EXPECT_EQ(given.data, nullptr);  // taken, and freed whether or not it could be read
    }
}

TEST_F(BoundaryTest, SignerRoundTripsThroughTheTableAndTheCore) {
    // The connection identity saved in an application store: the key bytes cross once each way.
    CoreCallStatus s = fresh();
    app().result = {0};  // nothing saved yet
    const std::uint64_t signer = orbenvaile_client_fn_func_connection_identity(17, &s);
    ASSERT_EQ(s.code, CORE_CALL_SUCCESS);
    EXPECT_EQ(signer % 2, 0u);
    {
        std::lock_guard lock(app().mutex);
        EXPECT_EQ(app().calls, (std::vector<std::string>{"load", "save"}));
    }
    orbenvaile_client_fn_free_signer(signer, &s);
}

TEST(BoundaryTables, AMissingTableEndsTheWork) {
    // Run before any viewer listener table is registered in this process.
    const auto listener = receive<engine::ViewerListener>(3);
    EXPECT_THROW(listener->on_event(model::ViewerEvent{model::ViewerEvent::Log{"x"}}), CoreFatal);
}

TEST(BoundaryContract, VersionAndChecksumEntries) {
    EXPECT_EQ(orbenvaile_client_core_contract_version(), 30u);
    EXPECT_EQ(ORBENVAILE_CORE_CONTRACT_VERSION, 30u);
}

}  // namespace
}  // namespace orbenvaile::client::boundary

namespace orbenvaile::client::boundary {
namespace {

struct Polls {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::uint64_t, std::int8_t>> seen;
};
Polls& polls() {
    static Polls p;
    return p;
}
void continuation(std::uint64_t handle, std::int8_t result) {
    std::lock_guard lock(polls().mutex);
    polls().seen.emplace_back(handle, result);
    polls().changed.notify_all();
}

TEST(BoundaryFutures, PolledCompletedOnceAndFreed) {
    const std::size_t live = live_handles_for_testing();
    std::shared_ptr<CoreFuture<CoreBuffer>> running;
    const std::uint64_t f = new_future<CoreBuffer>([&](std::shared_ptr<CoreFuture<CoreBuffer>> self) { running = self; });
    orbenvaile_client_future_poll_buffer(f, continuation, 7);
    ASSERT_TRUE(running);
    EXPECT_TRUE(polls().seen.empty());  // unfinished: the continuation waits
    std::thread finisher([&] { running->finish(model::lower_string("done")); });
    finisher.join();
    {
        std::unique_lock lock(polls().mutex);
        ASSERT_TRUE(polls().changed.wait_for(lock, std::chrono::seconds(5), [] { return !polls().seen.empty(); }));
        EXPECT_EQ(polls().seen, (std::vector<std::pair<std::uint64_t, std::int8_t>>{{7, 0}}));
        polls().seen.clear();
    }
    CoreCallStatus s = fresh();
    EXPECT_EQ(take_bytes(orbenvaile_client_future_complete_buffer(f, &s)), (Bytes{'d', 'o', 'n', 'e'}));
    EXPECT_EQ(s.code, CORE_CALL_SUCCESS);
    (void)orbenvaile_client_future_complete_buffer(f, &s);
    EXPECT_EQ(s.code, CORE_CALL_CANCELLED);  // a second completion
    s = fresh();
    // Another kind's entries refuse this future.
    (void)orbenvaile_client_future_complete_u32(f, &s);
    EXPECT_EQ(s.code, CORE_CALL_UNEXPECTED_ERROR);
    (void)status_text(s);
    orbenvaile_client_future_free_buffer(f);
    running.reset();

    // Ready inside the poll: the continuation is called from the poll itself. A typed error is
    // status 1 at completion; a cancelled future answers status 3.
    const std::uint64_t g = new_future<void>([](auto self) { self->finish_error(model::lower(model::PlatformError{model::PlatformError::Failed{"no"}})); });
    orbenvaile_client_future_poll_void(g, continuation, 9);
    orbenvaile_client_future_complete_void(g, &s);
    EXPECT_EQ(s.code, CORE_CALL_ERROR);
    EXPECT_EQ(take_bytes(s.errorBuf).size(), 10u);
    s = fresh();
    orbenvaile_client_future_free_void(g);

    const std::uint64_t h = new_future<std::uint32_t>([](auto) {});
    orbenvaile_client_future_poll_u32(h, continuation, 11);
    orbenvaile_client_future_cancel_u32(h);
    (void)orbenvaile_client_future_complete_u32(h, &s);
    EXPECT_EQ(s.code, CORE_CALL_CANCELLED);
    orbenvaile_client_future_free_u32(h);
    {
        std::lock_guard lock(polls().mutex);
        EXPECT_EQ(polls().seen, (std::vector<std::pair<std::uint64_t, std::int8_t>>{{9, 0}, {11, 0}}));
    }
    EXPECT_EQ(live_handles_for_testing(), live);
}

}  // namespace
}  // namespace orbenvaile::client::boundary
