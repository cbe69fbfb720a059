// The local store through the engine: allowed clients, the call history with its pruning, rows
// that do not read, and failures that leave the history as it was.
#include <sqlite3.h>

#include "account_fixture.hpp"
#include "engine/account/local_store.hpp"

namespace orbenvaile::client::engine::account::testing {
namespace {

using model::CallDirection;
constexpr CallDirection kIn = CallDirection::Incoming;
constexpr CallDirection kOut = CallDirection::Outgoing;

class LocalStoreTest : public TempStoreTest {
protected:
    LocalStoreTest() : engine_(open()) {}

    // Statements through a connection of the test's own, as another tool would write the file.
    void sql(const std::string& statements) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(store_file().c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }
    // `count` calls of one direction, ids prefix0.., starts from `start` on (all equal when step is 0),
    // written in one transaction in id order.
    void seed(const std::string& prefix, const char* direction, int count, std::int64_t start, std::int64_t step) {
        std::string s = "BEGIN;";
        for (int i = 0; i < count; ++i) {
            s += "INSERT INTO calls (id, direction, peer, access, address, started_at, ended_at) VALUES ('" + prefix +
                 std::to_string(i) + "', '" + direction + "', 'p', 'guest', 'a', " + std::to_string(start + i * step) +
                 ", 0);";
        }
        sql(s + "COMMIT;");
    }
    std::vector<std::string> ids(std::optional<CallDirection> only = std::nullopt) {
        std::vector<std::string> out;
        auto calls = engine_.calls();
        EXPECT_TRUE(calls.ok()) << (calls.ok() ? "" : reason_of(calls.error()));
        if (!calls.ok()) return out;
        for (const auto& c : *calls)
            if (!only || c.direction == *only) out.push_back(c.id);
        return out;
    }

    AccountEngine engine_;
};

TEST_F(LocalStoreTest, HistoryKeepsTheNewest500OfEachDirection) {
    struct Case {
        const char* name;
        std::int64_t step;                   // 0: all 500 incoming start together
        model::CallHistoryRecord added;
        std::vector<std::string> gone;       // incoming ids no longer listed
        bool added_kept;
        const char* first;                   // the incoming call listed first afterwards
    };
    const Case cases[] = {
        {"the 501st removes the earliest start", 10, call("new", kIn, 1'000'000), {"i0"}, true, "new"},
        {"among equal starts the first inserted goes", 0, call("new", kIn, 500), {"i0"}, true, "new"},
        {"a call older than all 500 is pruned at once", 10, call("old", kIn, 1), {}, false, "i499"},
        {"a re-added id replaces its row and counts as latest", 0, call("i3", kIn, 500), {}, true, "i3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(engine_.clear_calls().ok());
        seed("i", "incoming", 500, 500, c.step);
        seed("o", "outgoing", 3, 0, 1);
        ASSERT_TRUE(engine_.add_call(c.added).ok());
        const auto incoming = ids(kIn);
        EXPECT_EQ(incoming.size(), 500u);
        for (const auto& id : c.gone) EXPECT_EQ(std::count(incoming.begin(), incoming.end(), id), 0) << id;
        EXPECT_EQ(std::count(incoming.begin(), incoming.end(), c.added.id), c.added_kept ? 1 : 0);
        EXPECT_EQ(incoming.front(), c.first);
        EXPECT_EQ(ids(kOut).size(), 3u) << "the other direction is not touched";
    }
}

TEST_F(LocalStoreTest, CallsComeBackNewestFirstWithEveryField) {
    model::CallHistoryRecord full = call("full", kOut, 200);
    full.path = "udp_relay";
    full.width = 4294967295u;
    full.height = 0;
    full.frame_rate = "60";
    full.audio = true;
    full.microphone = false;
    full.control = true;
    full.megabytes = 12.5;
    full.end_reason = "hung up";
    ASSERT_TRUE(engine_.add_call(call("a", kIn, 100)).ok());
    ASSERT_TRUE(engine_.add_call(full).ok());
    ASSERT_TRUE(engine_.add_call(call("b", kIn, 200)).ok());  // same start, inserted later: first
    const auto calls = engine_.calls();
    ASSERT_TRUE(calls.ok());
    ASSERT_EQ(calls->size(), 3u);
    EXPECT_EQ((*calls)[0].id, "b");
    EXPECT_EQ((*calls)[1], full);
    EXPECT_EQ((*calls)[2], call("a", kIn, 100));
    ASSERT_TRUE(engine_.clear_calls().ok());
    EXPECT_TRUE(engine_.calls()->empty());
}

TEST_F(LocalStoreTest, RowsThatDoNotReadFailTheWholeList) {
    struct Case {
        const char* name;
        const char* row;       // the values of one calls row, written past the checks
        const char* contains;  // in the failure's reason; nullptr: it reads
    };
    const Case cases[] = {
        {"another direction", "'x', 'sideways', 'p', 'a', 'd', 1, 2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL",
         "direction sideways"},
        {"a width past 32 bits", "'x', 'incoming', 'p', 'a', 'd', 1, 2, NULL, 4294967296, NULL, NULL, NULL, NULL, NULL, NULL, NULL",
         "width"},
        {"a start that is text", "'x', 'incoming', 'p', 'a', 'd', 'soon', 2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL",
         "started_at"},
        {"a peer that is a blob", "'x', 'incoming', x'07', 'a', 'd', 1, 2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL",
         "peer"},
        {"megabytes as an integer and audio as 5", "'x', 'incoming', 'p', 'a', 'd', 1, 2, NULL, NULL, NULL, NULL, 5, NULL, NULL, 3, NULL",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(engine_.clear_calls().ok());
        ASSERT_TRUE(engine_.add_call(call("good", kIn, 9)).ok());
        sql(std::string("PRAGMA ignore_check_constraints = 1; INSERT INTO calls VALUES (") + c.row + ");");
        const auto calls = engine_.calls();
        if (c.contains) {
            ASSERT_FALSE(calls.ok());
            const std::string reason = reason_of(calls.error());
            EXPECT_TRUE(reason.starts_with("local store: ")) << reason;
            EXPECT_NE(reason.find(c.contains), std::string::npos) << reason;
        } else {
            ASSERT_TRUE(calls.ok()) << reason_of(calls.error());
            ASSERT_EQ(calls->size(), 2u);
            EXPECT_EQ((*calls)[1].megabytes, 3.0);
            EXPECT_EQ((*calls)[1].audio, true);
        }
    }
}

TEST_F(LocalStoreTest, FailedPruningLeavesTheHistoryAndTheNextCallWorks) {
    seed("i", "incoming", 500, 1000, 1);
    sql("CREATE TRIGGER refuse_pruning BEFORE DELETE ON calls BEGIN SELECT RAISE(ABORT, 'pruning refused'); END;");
    const auto before = ids();
    const auto failed = engine_.add_call(call("late", kIn, 99'999));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(reason_of(failed.error()), "local store: pruning refused");
    EXPECT_EQ(ids(), before) << "the insert was rolled back with the pruning";

    sql("DROP TRIGGER refuse_pruning;");
    ASSERT_TRUE(engine_.add_call(call("later", kIn, 100'000)).ok());
    EXPECT_EQ(ids().front(), "later");
    EXPECT_EQ(ids().size(), 500u);
}

TEST_F(LocalStoreTest, ATransactionLeftOpenIsRolledBackBeforeTheNext) {
    auto& store = *engine_.state()->store;
    {
        std::lock_guard lock(store.mutex());
        ASSERT_TRUE(store.connection().exec("BEGIN; INSERT INTO calls (id, direction, peer, access, address, "
                                            "started_at, ended_at) VALUES ('half', 'incoming', 'p', 'a', 'd', 1, 2)")
                        .ok());
        ASSERT_TRUE(store.connection().in_transaction());
    }
    ASSERT_TRUE(engine_.add_call(call("whole", kIn, 5)).ok());
    EXPECT_FALSE(store.connection().in_transaction());
    EXPECT_EQ(ids(), std::vector<std::string>{"whole"});
    // What was committed is on disk for another connection to see.
    AccountEngine again = open();
    EXPECT_EQ(again.calls()->size(), 1u);
}

TEST_F(LocalStoreTest, AllowedClients) {
    const model::AllowedClientRecord a{"dev-b", "u1", "ann@example.test", 100, 150};
    const model::AllowedClientRecord b{"dev-a", "u2", std::nullopt, 100, std::nullopt};
    const model::AllowedClientRecord c{"dev-c", "u3", std::nullopt, 200, std::nullopt};
    for (const auto* r : {&a, &b, &c}) ASSERT_TRUE(engine_.add_allowed_client(*r).ok());
    EXPECT_EQ(*engine_.allowed_clients(), (std::vector<model::AllowedClientRecord>{c, b, a}))
        << "newest first, equal times by id";

    ASSERT_TRUE(engine_.allowed_client_used("dev-a", 300).ok());
    ASSERT_TRUE(engine_.allowed_client_used("unknown", 300).ok());
    ASSERT_TRUE(engine_.remove_allowed_client("unknown").ok());
    model::AllowedClientRecord replaced{"dev-b", "u9", std::nullopt, 50, std::nullopt};
    ASSERT_TRUE(engine_.add_allowed_client(replaced).ok());
    model::AllowedClientRecord used = b;
    used.last_used_at_ms = 300;
    EXPECT_EQ(*engine_.allowed_clients(), (std::vector<model::AllowedClientRecord>{c, used, replaced}));

    EXPECT_TRUE(*engine_.is_allowed_client("dev-a"));
    EXPECT_FALSE(*engine_.is_allowed_client("DEV-A"));
    ASSERT_TRUE(engine_.remove_allowed_client("dev-a").ok());
    EXPECT_FALSE(*engine_.is_allowed_client("dev-a"));
}

TEST_F(LocalStoreTest, SignOutLeavesTheStoreAlone) {
    ASSERT_TRUE(engine_.add_call(call("kept", kIn, 1)).ok());
    ASSERT_TRUE(engine_.add_allowed_client({"d", "u", std::nullopt, 1, std::nullopt}).ok());
    engine_.sign_out();
    EXPECT_EQ(ids(), std::vector<std::string>{"kept"});
    EXPECT_EQ(engine_.allowed_clients()->size(), 1u);
}

}  // namespace
}  // namespace orbenvaile::client::engine::account::testing
