// The account engine through the application-side class: its operations against the stand-in
// services on loopback, an object without a core object, and the account check that answers
// Refused for every failure of its crossing instead of stopping the application.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "OrbenvaileEngine/CoreAwait.hpp"
#include "OrbenvaileEngine/CoreObjects.hpp"
#include "OrbenvaileEngine/CoreRuntime.hpp"
#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "orbenvaile/standin/standin.hpp"

namespace orbenvaile::client::boundary {
std::size_t live_handles_for_testing();  // the core's count of live handles
}

namespace OrbenvaileEngine {
namespace {

struct Fatal : std::runtime_error {
    using std::runtime_error::runtime_error;
};
[[noreturn]] void throwFatal(std::string_view message) { throw Fatal(std::string(message)); }

class AccountObjectTest : public ::testing::Test {
protected:
    AccountObjectTest() { standin_.add_provider_token("apple.com", "apple-token", {"u-ann", "ann@example.com", "Ann", true}, "raw-nonce"); }

    BackendSettings settings() const {
        const std::string base = standin_.base_url();
        return BackendSettings{.projectId = standin_.options().project_id,
                               .projectNumber = standin_.options().project_number,
                               .apiKey = standin_.options().api_key,
                               .googleClientId = "1234-abcd.apps.googleusercontent.com",
                               .googleRedirectUri = "https://app.test/return",
                               .endpoints = EndpointOverrides{base, base, base, base + "/o/oauth2/v2/auth", base + "/token",
                                                              standin_.key_set_url()}};
    }
    std::shared_ptr<AccountEngine> open() {
        return AccountEngine::create(settings(), memorySecretStore(), (temp_.path() / "store").string());
    }

    platform::TempFolder temp_{"account-object"};
    orbenvaile::standin::StandIn standin_;
};

TEST_F(AccountObjectTest, OperationsCrossToTheCoreAndBack) {
    const std::size_t live = orbenvaile::client::boundary::live_handles_for_testing();
    {
        std::shared_ptr<AccountEngineProtocol> account = open();
        EXPECT_EQ(account->current(), std::nullopt);
        const AccountInfo info = account->signIn(SignInMethod::apple, "apple-token", std::string("raw-nonce"));
        EXPECT_EQ(info.uid, "u-ann");
        EXPECT_EQ(account->current()->email, std::optional<std::string>("ann@example.com"));

        const TeamRecord team = account->createTeam("Crew");
        const DirectorySnapshot snap = account->snapshot(std::nullopt);
        ASSERT_EQ(snap.teams.size(), 1u);
        EXPECT_EQ(snap.teams[0], team);
        EXPECT_EQ(account->requestRing(standin_.base_url(), {"u-bo"}, "c1"), 0u);
        account->leaveTeam(team.id);  // the last member: the team goes
        EXPECT_FALSE(standin_.document("groups/" + team.id));

        const AccountDecision refused{AccountDecision::refused{AccountRefusal::refused}};
        EXPECT_EQ(account->verifyAccount(AccountCheck{1, "u-ann", Data(65, 4), Data(64, 1), {1}, std::nullopt, "10.0.0.2"},
                                         std::nullopt),
                  refused);

        const CallHistoryRecord call{.id = "c1", .direction = CallDirection::outgoing, .peer = "Studio", .access = "own mac",
                                     .address = "10.0.0.2:1", .startedAtMs = 5, .endedAtMs = 6};
        account->addCall(call);
        EXPECT_EQ(account->calls(), std::vector<CallHistoryRecord>{call});
        EXPECT_FALSE(account->isAllowedClient("nobody"));
        account->signOut();
        try {
            (void)account->idToken();
            ADD_FAILURE() << "no error";
        } catch (const AccountError& e) {
            EXPECT_TRUE(std::holds_alternative<AccountError::NotSignedIn>(e.value));
        }
    }
    EXPECT_EQ(orbenvaile::client::boundary::live_handles_for_testing(), live);
}

TEST_F(AccountObjectTest, ConstructionRefusalsAreTypedErrors) {
    BackendSettings s = settings();
    s.endpoints->firestore = "http://directory.example.com";
    try {
        (void)AccountEngine::create(s, memorySecretStore(), (temp_.path() / "store").string());
        ADD_FAILURE() << "no error";
    } catch (const AccountError& e) {
        EXPECT_TRUE(std::holds_alternative<AccountError::Other>(e.value));
    }
}

// A stand-in for the core: made without a core object, it reaches the core neither while it is
// used nor when it goes.
struct FixedAccount final : AccountEngine {
    FixedAccount() : AccountEngine(NoHandle{}) {}
    std::optional<AccountInfo> current() override { return AccountInfo{"u-fixed", std::nullopt, std::nullopt, std::nullopt}; }
};

TEST(AccountObjectWithoutHandle, MakesNoCoreCall) {
    const std::size_t live = orbenvaile::client::boundary::live_handles_for_testing();
    const CoreFatalHandler previous = setCoreFatalHandler(throwFatal);
    {
        const std::shared_ptr<AccountEngineProtocol> account = std::make_shared<FixedAccount>();
        EXPECT_EQ(account->current()->uid, "u-fixed");
        EXPECT_EQ(AccountEngine(AccountEngine::NoHandle{}).handle(), 0u);
    }
    setCoreFatalHandler(previous);
    EXPECT_EQ(orbenvaile::client::boundary::live_handles_for_testing(), live);
}

// A scripted completion for the account check's crossing.
struct ScriptedCheck {
    static inline std::int8_t code = CORE_CALL_SUCCESS;
    static inline Data error;
    static inline Data result;
    static inline int frees = 0;
    static void poll(std::uint64_t, CoreFutureContinuationCallback callback, std::uint64_t continuation) {
        callback(continuation, 0);
    }
    static CoreBuffer complete(std::uint64_t, CoreCallStatus* status) {
        status->code = code;
        if (code != CORE_CALL_SUCCESS) {
            if (!error.empty()) status->errorBuf = coreBufferFrom(error);
            return CoreBuffer{0, 0, nullptr};
        }
        return coreBufferFrom(result);
    }
    static void free(std::uint64_t) { ++frees; }
};

// What the generated account check does with its future's completion.
AccountDecision scriptedCheck() {
    const AccountDecision refused{AccountDecision::refused{AccountRefusal::refused}};
    const char* place = "AccountEngine.verifyAccount";
    return coreCallFailingClosed<AccountDecision>(place, [&] { return refused; }, [&]() -> AccountDecision {
        const CoreFutureEntries<CoreBuffer> entries{ScriptedCheck::poll, ScriptedCheck::complete, ScriptedCheck::free};
        return coreAwait<AccountDecision, CoreBuffer>(1000, entries, [&](CoreCallStatus& status, CoreBuffer r) -> AccountDecision {
            if (!coreStatusSucceeded(status, place)) return refused;
            coreCheckCallStatus(status);
            return Codec<AccountDecision>::lift(r);
        });
    });
}

TEST(AccountCheckCrossing, EveryFailureAnswersRefusedWithALogLine) {
    const AccountDecision refused{AccountDecision::refused{AccountRefusal::refused}};
    const AccountDecision verified{AccountDecision::verified{AccountVerdict{DeviceRecord{"u", std::nullopt, Data(65, 4)}, true, false, std::nullopt}}};
    CoreBufferWriter good;
    Codec<AccountDecision>::write(verified, good);
    Data extra = good.bytes();
    extra.push_back(0);
    struct Case {
        const char* what;
        std::int8_t code;
        Data error;
        Data result;
        AccountDecision expected;
        const char* logged;  // nullptr: no line
    };
    const std::vector<Case> cases{
        {"success", CORE_CALL_SUCCESS, {}, good.bytes(), verified, nullptr},
        {"a typed error", CORE_CALL_ERROR, {0, 0, 0, 1}, {}, refused, "status 1"},
        {"an unexpected error", CORE_CALL_UNEXPECTED_ERROR, {'b', 'o', 'o', 'm'}, {}, refused, "status 2: boom"},
        {"cancelled", CORE_CALL_CANCELLED, {}, {}, refused, "status 3"},
        {"an unknown code", 5, {}, {}, refused, "status 5"},
        {"a result with a byte too many", CORE_CALL_SUCCESS, {}, extra, refused, "still has data"},
        {"a result cut short", CORE_CALL_SUCCESS, {}, {0, 0, 0, 1}, refused, "past the end"},
    };
    const CoreFatalHandler previous = setCoreFatalHandler(throwFatal);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedCheck::code = c.code;
        ScriptedCheck::error = c.error;
        ScriptedCheck::result = c.result;
        const int frees = ScriptedCheck::frees;
        testing::internal::CaptureStderr();
        AccountDecision got = refused;
        EXPECT_NO_THROW(got = scriptedCheck());  // never the fatal handler
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(ScriptedCheck::frees, frees + 1);  // the future is freed whatever happened
        if (c.logged == nullptr) {
            EXPECT_EQ(log, "");
        } else {
            EXPECT_NE(log.find("AccountEngine.verifyAccount failed, answered as refused"), std::string::npos) << log;
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        }
    }
    setCoreFatalHandler(previous);
}

}  // namespace
}  // namespace OrbenvaileEngine
