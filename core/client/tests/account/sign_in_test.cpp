// Signing in with Apple and with Google against the stand-in services on loopback, the session
// step's renewal, and sign-out.
#include <future>
#include <thread>

#include "account_fixture.hpp"
#include "memory_store.hpp"
#include "engine/account/google_sign_in.hpp"
#include "orbenvaile/client/google/query.hpp"
#include "orbenvaile/client/identity/base64url.hpp"
#include "orbenvaile/client/identity/session.hpp"
#include "orbenvaile/crypto/crypto.hpp"

namespace orbenvaile::client::engine::account::testing {
namespace {

using model::SignInMethod;
using standin::Fault;
using Pairs = std::vector<std::pair<std::string, std::string>>;

const char kUnverified[] = "The sign-in response could not be verified.";
const char kScheme[] = "com.googleusercontent.apps.1234-abcd";

Pairs query_of(const std::string& url) { return google::query_pairs(url.substr(url.find('?') + 1)); }

std::vector<std::string> names_of(const Pairs& pairs) {
    std::vector<std::string> out;
    for (const auto& p : pairs) out.push_back(p.first);
    return out;
}

std::string value_of(const Pairs& pairs, const char* name) {
    const auto values = google::query_values(pairs, name);
    return values.size() == 1 ? values[0] : "<" + std::to_string(values.size()) + " values>";
}

class SignInTest : public StandInEngineTest {
protected:
    SignInTest() {
        standin_.add_provider_token("apple.com", "apple-token", ann_, "raw-nonce");
        standin_.add_provider_token("google.com", "google-id-token", bob_);
        standin_.set_auth_time(1'690'000'000);
    }

    std::optional<IdentitySession> stored() { return identity::load_session(*secrets_); }

    // A stored session for `user` whose renewal token the stand-in knows.
    IdentitySession keep_session(const standin::User& user, std::int64_t expires_at) {
        IdentitySession s{user.uid, user.email, user.display_name, "old-id-token", standin_.issue_refresh_token(user),
                          expires_at};
        EXPECT_TRUE(identity::save_session(*secrets_, s).ok());
        return s;
    }

    void fill_caches() {
        auto s = state();
        {
            std::lock_guard lock(s->access.mutex);
            s->access.lists.team_uids = {"someone"};
        }
        {
            std::lock_guard lock(s->teams_mutex);
            s->directory_teams.push_back(directory::Team{"t1", "Team", {}, {}, {}, {}});
        }
        std::lock_guard lock(s->phone_owners_mutex);
        s->phone_owners = {"someone"};
    }
    bool caches_empty() {
        auto s = state();
        std::scoped_lock lock(s->access.mutex, s->teams_mutex, s->phone_owners_mutex);
        return s->access.lists.team_uids.empty() && s->directory_teams.empty() && s->phone_owners.empty();
    }
    std::optional<PendingGoogleSignIn> pending() {
        std::lock_guard lock(state()->pending_google_mutex);
        return state()->pending_google;
    }

    standin::User ann_{"uid-ann", "ann@example.test", "Ann", true};
    standin::User bob_{"uid-bob", "bob@example.test", std::nullopt, true};
};

TEST_F(SignInTest, AppleWithTheRawNonce) {
    fill_caches();
    const auto info = sign_in(SignInMethod::Apple, "apple-token", "raw-nonce");
    ASSERT_TRUE(info.ok()) << reason_of(info.error());
    EXPECT_EQ(*info, (model::AccountInfo{"uid-ann", "ann@example.test", "Ann", 1'690'000'000'000}));
    EXPECT_EQ(engine().current(), *info);
    EXPECT_EQ(stored()->expires_at, kNow + 3'600'000);
    EXPECT_TRUE(caches_empty());

    const auto log = standin_.log();
    ASSERT_EQ(log.size(), 1u);
    const auto body = nlohmann::json::parse(log[0].body);
    EXPECT_EQ(body["postBody"], "id_token=apple-token&nonce=raw-nonce&providerId=apple.com");
    EXPECT_EQ(body["requestUri"], "https://app.test/return");

    // A nonce given with Google goes to the identity service all the same.
    standin_.clear_log();
    ASSERT_TRUE(sign_in(SignInMethod::Google, "google-id-token", "n2").ok());
    EXPECT_EQ(nlohmann::json::parse(standin_.log()[0].body)["postBody"],
              "id_token=google-id-token&nonce=n2&providerId=google.com");
    EXPECT_EQ(engine().current()->uid, "uid-bob") << "another account's sign-in replaces the session";
}

TEST_F(SignInTest, GoogleStartCallbackAndFinish) {
    fill_caches();
    const auto start = engine().google_start();
    ASSERT_TRUE(start.ok()) << reason_of(start.error());
    EXPECT_EQ(start->callback_scheme, kScheme);
    EXPECT_TRUE(start->url.starts_with(standin_.base_url() + "/o/oauth2/v2/auth?client_id=1234-abcd.apps."));
    const Pairs asked = query_of(start->url);
    EXPECT_EQ(names_of(asked), (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope", "state",
                                                         "code_challenge", "code_challenge_method"}));
    EXPECT_EQ(value_of(asked, "redirect_uri"), std::string(kScheme) + ":/oauth2redirect");
    EXPECT_EQ(value_of(asked, "scope"), "openid email profile");
    EXPECT_NE(start->url.find("scope=openid%20email%20profile"), std::string::npos);
    EXPECT_EQ(value_of(asked, "state").size(), 43u);
    EXPECT_EQ(value_of(asked, "code_challenge").size(), 43u);

    const std::string callback = standin_.approve_authorization(start->url, "google-id-token");
    const auto info = google_finish(callback);
    ASSERT_TRUE(info.ok()) << reason_of(info.error());
    EXPECT_EQ(info->uid, "uid-bob");
    EXPECT_EQ(engine().current(), *info);
    EXPECT_TRUE(caches_empty());
    EXPECT_EQ(pending(), std::nullopt);

    const auto log = standin_.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].path, "/token");
    EXPECT_EQ(log[0].header("Authorization"), std::nullopt);
    const Pairs sent = google::query_pairs(log[0].body);
    EXPECT_EQ(names_of(sent),
              (std::vector<std::string>{"client_id", "code", "code_verifier", "grant_type", "redirect_uri"}));
    EXPECT_EQ(value_of(sent, "grant_type"), "authorization_code");
    EXPECT_EQ(value_of(sent, "redirect_uri"), std::string(kScheme) + ":/oauth2redirect");
    const std::string verifier = value_of(sent, "code_verifier");
    EXPECT_EQ(verifier.size(), 43u);
    EXPECT_EQ(base64url_encode(crypto::sha256(as_bytes(verifier))), value_of(asked, "code_challenge"));
    EXPECT_EQ(nlohmann::json::parse(log[1].body)["postBody"], "id_token=google-id-token&providerId=google.com");

    const auto again = google_finish(callback);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), other("no Google sign-in was started"));
}

TEST_F(SignInTest, CallbackChecks) {
    const PendingGoogleSignIn p{"1234-abcd.apps.googleusercontent.com", "v", "S1", kScheme};
    const std::string base = std::string(kScheme) + ":/oauth2redirect";
    struct Case {
        const char* name;
        std::string url;
        std::optional<std::string> code;
    };
    const Case cases[] = {
        {"good", base + "?state=S1&code=c1", "c1"},
        {"capital scheme", "COM.GoogleUserContent.Apps.1234-ABCD:/oauth2redirect?code=c%2F1&state=S1", "c/1"},
        {"with a host", std::string(kScheme) + "://host/oauth2redirect?state=S1&code=c1", std::nullopt},
        {"another path", std::string(kScheme) + ":/oauth2/redirect?state=S1&code=c1", std::nullopt},
        {"another scheme", "com.example.app:/oauth2redirect?state=S1&code=c1", std::nullopt},
        {"two states", base + "?state=S1&state=S1&code=c1", std::nullopt},
        {"two codes", base + "?state=S1&code=c1&code=c2", std::nullopt},
        {"an empty code", base + "?state=S1&code=", std::nullopt},
        {"no code", base + "?state=S1", std::nullopt},
        {"an error pair", base + "?state=S1&code=c1&error=access_denied", std::nullopt},
        {"a wrong state", base + "?state=S2&code=c1", std::nullopt},
        {"no query", base, std::nullopt},
        {"not a URL", "oauth2redirect", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(google_sign_in::callback_code(c.url, p), c.code) << c.name;

    // Through the engine: a refused callback leaves the sign-in pending, and it can still finish.
    const auto start = engine().google_start();
    ASSERT_TRUE(start.ok());
    const auto before = pending();
    const std::string callback = standin_.approve_authorization(start->url, "google-id-token");
    const auto declined = google_finish(callback + "&error=access_denied");
    EXPECT_EQ(declined.error(), other(kUnverified));
    EXPECT_EQ(pending(), before);
    EXPECT_EQ(standin_.count("POST", "/token"), 0u);
    ASSERT_TRUE(google_finish(callback).ok());
}

TEST_F(SignInTest, StartingAgainDropsTheFirstSignIn) {
    const auto first = engine().google_start();
    const auto second = engine().google_start();
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_NE(first->url, second->url);
    const auto old = google_finish(standin_.approve_authorization(first->url, "google-id-token"));
    EXPECT_EQ(old.error(), other(kUnverified));
    EXPECT_TRUE(google_finish(standin_.approve_authorization(second->url, "google-id-token")).ok());
}

TEST_F(SignInTest, ClientIdsThatCannotStartKeepThePendingSignIn) {
    ASSERT_TRUE(engine().google_start().ok());
    const auto kept = pending();
    for (const char* id : {"1234.apps.example.com", "12 34.apps.googleusercontent.com",
                           "a/b.apps.googleusercontent.com", "pps.googleusercontent.com", ""}) {
        model::BackendSettings s = settings();
        s.google_client_id = id;
        auto other_engine = AccountEngine::create(s, secrets_, (temp_.path() / "other").string());
        ASSERT_TRUE(other_engine.ok());
        EXPECT_EQ(other_engine->google_start().error(), other("Sign-in is not available yet.")) << id;
        std::lock_guard lock(other_engine->state()->pending_google_mutex);
        EXPECT_EQ(other_engine->state()->pending_google, std::nullopt) << id;
    }
    EXPECT_TRUE(google_sign_in::client_id_usable(".apps.googleusercontent.com"));
    EXPECT_EQ(google_sign_in::callback_scheme("a..b.apps.googleusercontent.com"), "com.googleusercontent.apps.b..a");
    EXPECT_EQ(pending(), kept);
}

TEST_F(SignInTest, TokenEndpointAnswersThatDoNotServe) {
    struct Case {
        const char* name;
        Fault fault;
        std::string error;
    };
    const Case cases[] = {
        {"status 400", Fault::answer(400, R"({"error":"invalid_grant"})"), reason_of(other(kUnverified))},
        {"two id_token members", Fault::answer(200, R"({"id_token":"google-id-token","id_token":"x"})"),
         reason_of(other(kUnverified))},
        {"no id_token", Fault::answer(200, R"({"access_token":"x"})"), reason_of(other(kUnverified))},
        {"an id_token that is no text", Fault::answer(200, R"({"id_token":7})"), reason_of(other(kUnverified))},
        {"not an object", Fault::answer(200, R"(["google-id-token"])"), reason_of(other(kUnverified))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = engine().google_start();
        ASSERT_TRUE(start.ok());
        standin_.add_fault("POST", "/token", 0, c.fault);
        const auto out = google_finish(standin_.approve_authorization(start->url, "google-id-token"));
        standin_.clear_faults();
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(reason_of(out.error()), c.error);
        EXPECT_NE(pending(), std::nullopt);
    }
    EXPECT_EQ(engine().current(), std::nullopt);
}

TEST_F(SignInTest, RenewalFiveMinutesAhead) {
    struct Case {
        std::int64_t ahead;
        bool renewed;
    };
    for (const Case c : {Case{300'000, true}, Case{300'001, false}}) {
        SCOPED_TRACE(c.ahead);
        standin_.clear_log();
        keep_session(ann_, kNow + c.ahead);
        const auto token = id_token();
        ASSERT_TRUE(token.ok()) << reason_of(token.error());
        EXPECT_EQ(standin_.count("POST", "/v1/token"), c.renewed ? 1u : 0u);
        EXPECT_EQ(*token == "old-id-token", !c.renewed);
        EXPECT_EQ(stored()->id_token, *token);
        EXPECT_EQ(stored()->expires_at, c.renewed ? kNow + 3'600'000 : kNow + c.ahead);
    }
}

TEST_F(SignInTest, ARefusedRenewalAsksForASignInAndKeepsTheAccount) {
    IdentitySession s{"uid-ann", "ann@example.test", "Ann", "old-id-token", "a refresh token it never gave", kNow};
    ASSERT_TRUE(identity::save_session(*secrets_, s).ok());
    const auto token = id_token();
    ASSERT_FALSE(token.ok());
    EXPECT_EQ(token.error(), not_signed_in());
    EXPECT_EQ(stored(), s);
    ASSERT_TRUE(engine().current());
    EXPECT_EQ(engine().current()->uid, "uid-ann");

    engine().sign_out();
    EXPECT_EQ(engine().current(), std::nullopt);
    EXPECT_EQ(id_token().error(), not_signed_in());
}

// A token service failing on its side refuses nothing: the renewal fails as unreachable and the
// session renews once the service answers; a refusal of the renewal token asks for a sign-in.
TEST_F(SignInTest, ARenewalTheServiceCannotAnswerKeepsTheSession) {
    struct Case {
        int status;
        const char* body;
        bool network;
    };
    for (const Case c : {Case{503, "down", true}, Case{502, "<html>bad gateway</html>", true},
                         Case{400, R"({"error":{"message":"TOKEN_EXPIRED"}})", false},
                         Case{400, R"({"error":{"message":"USER_DISABLED"}})", false}}) {
        SCOPED_TRACE(c.body);
        keep_session(ann_, kNow);
        standin_.add_fault("POST", "/v1/token", 0, Fault::answer(c.status, c.body));
        const auto token = id_token();
        standin_.clear_faults();
        ASSERT_FALSE(token.ok());
        EXPECT_EQ(std::holds_alternative<model::AccountError::Network>(token.error().value), c.network);
        if (!c.network) {
            EXPECT_EQ(token.error(), not_signed_in());
        }
        ASSERT_TRUE(engine().current());
        if (c.network) {
            EXPECT_TRUE(id_token().ok()) << "renewed once the service answers";
        }
    }
}

TEST_F(SignInTest, SignOutEndsThePendingSignInAndEmptiesTheCaches) {
    ASSERT_TRUE(sign_in(SignInMethod::Apple, "apple-token", "raw-nonce").ok());
    ASSERT_TRUE(engine().google_start().ok());
    fill_caches();
    engine().sign_out();
    engine().sign_out();  // nobody signed in: nothing fails
    EXPECT_EQ(engine().current(), std::nullopt);
    EXPECT_EQ(pending(), std::nullopt);
    EXPECT_TRUE(caches_empty());
    EXPECT_EQ(google_finish(std::string(kScheme) + ":/oauth2redirect?state=x&code=y").error(),
              other("no Google sign-in was started"));
}

TEST_F(SignInTest, TaskFrameFaultsAndRefusals) {
    const auto faulted = run_task<int>("account::snapshot_task", []() -> Outcome<int> {
        throw std::runtime_error("boom");
    });
    ASSERT_FALSE(faulted.ok());
    EXPECT_EQ(faulted.error(), other("the request stopped: task account::snapshot_task faulted: boom"));

    auto handle = start_task<model::AccountDecision>("account::verify_account_task",
                                                     []() -> model::AccountDecision { throw 7; });
    EXPECT_EQ(decision_outcome(handle.join_blocking()),
              (model::AccountDecision{model::AccountDecision::Refused{model::AccountRefusal::Refused}}));
}

TEST_F(SignInTest, SessionItemsThatDoNotServe) {
    auto failing = std::make_shared<client::testing::MemoryStore>();
    EngineSeams seams{[this] { return now_.load(); }, seeded_random(7), {}};
    auto made = AccountEngine::create(settings(), failing, (temp_.path() / "store").string(), seams);
    ASSERT_TRUE(made.ok());
    AccountEngine& e = made.value();
    auto s = e.state();
    const auto step = [&] { return run_task<std::string>("id_token", [s] { return id_token_task(s); }); };
    struct Case {
        const char* name;
        std::optional<std::string> item;
        std::optional<std::string> load_failure;
    };
    const Case cases[] = {
        {"no item", std::nullopt, std::nullopt},
        {"not a session", std::string(R"({"uid":"u","idToken":"t"})"), std::nullopt},
        {"a store that fails to load", std::string(R"({"uid":"u","email":null,"displayName":null,"idToken":"t",)"
                                                   R"("refreshToken":"r","expiresAt":9999999999999})"),
         std::string("locked")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        failing->items.clear();
        if (c.item) failing->put("identity.session", *c.item);
        failing->fail_load = c.load_failure;
        EXPECT_EQ(e.current(), std::nullopt);
        EXPECT_EQ(step().error(), not_signed_in());
    }
    EXPECT_EQ(standin_.log().size(), 0u);
}

TEST_F(SignInTest, TheDeletionsDeleteTakesOnlyTheDeletedAccountsSession) {
    keep_session(ann_, kNow + 3'600'000);
    ASSERT_TRUE(identity::delete_session_of(*state()->identity, "uid-bob").ok());
    EXPECT_EQ(stored()->uid, "uid-ann");
    ASSERT_TRUE(identity::delete_session_of(*state()->identity, "uid-ann").ok());
    EXPECT_EQ(stored(), std::nullopt);
}

// --- A renewal that ends after the session changed --------------------------------------

class RenewalRaceTest : public SignInTest {
protected:
    // Starts an id_token call whose renewal the stand-in holds until `let_go` is called.
    rt::JoinHandle<Outcome<std::string>> start_held_renewal() {
        keep_session(ann_, kNow);
        standin_.add_fault("POST", "/v1/token", 1, Fault::held_by([gate = gate_] {
                               gate.wait_for(std::chrono::seconds(20));
                           }));
        auto s = state();
        auto handle = start_task<Outcome<std::string>>("account::id_token_task", [s] { return id_token_task(s); });
        for (int i = 0; i < 1000 && standin_.count("POST", "/v1/token") == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(standin_.count("POST", "/v1/token"), 1u);
        return handle;
    }
    void let_go() {
        if (!released_) release_.set_value();
        released_ = true;
    }
    ~RenewalRaceTest() override { let_go(); }

    std::promise<void> release_;
    std::shared_future<void> gate_ = release_.get_future().share();
    bool released_ = false;
};

TEST_F(RenewalRaceTest, SignOutMeanwhileLeavesNoSession) {
    auto handle = start_held_renewal();
    engine().sign_out();
    let_go();
    const auto token = task_outcome<std::string>(handle.join_blocking());
    ASSERT_TRUE(token.ok()) << reason_of(token.error());
    EXPECT_NE(*token, "old-id-token") << "the call goes on with the token it renewed";
    EXPECT_EQ(engine().current(), std::nullopt);
    EXPECT_FALSE(secrets_->load("identity.session").value().has_value());
}

TEST_F(RenewalRaceTest, AnotherSignInMeanwhileStays) {
    auto handle = start_held_renewal();
    ASSERT_TRUE(sign_in(SignInMethod::Google, "google-id-token").ok());
    const auto bob_session = stored();
    let_go();
    ASSERT_TRUE(task_outcome<std::string>(handle.join_blocking()).ok());
    EXPECT_EQ(stored(), bob_session);
    EXPECT_EQ(engine().current()->uid, "uid-bob");
}

TEST_F(RenewalRaceTest, AnUndisturbedRenewalIsSaved) {
    auto handle = start_held_renewal();
    let_go();
    const auto token = task_outcome<std::string>(handle.join_blocking());
    ASSERT_TRUE(token.ok());
    EXPECT_EQ(stored()->id_token, *token);
    EXPECT_EQ(stored()->uid, "uid-ann");
}

}  // namespace
}  // namespace orbenvaile::client::engine::account::testing
