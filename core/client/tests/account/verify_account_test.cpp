// The account check of a viewer as one table over its roads and gates, against the stand-in's
// token keys and directory.
#include <gtest/gtest.h>

#include "account/directory_engine_fixture.hpp"
#include "orbenvaile/wire/base64.hpp"

// The case table leaves out what each case does not set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace orbenvaile::client::engine::account::testing {
namespace {

using model::AccountDecision;
using model::AccountRefusal;

const Bytes kMessage = {'h', 'e', 'l', 'l', 'o'};

// The 33-byte form of a key: 0x02 or 0x03 by the parity of y.
Bytes compressed(const Bytes& full) {
    Bytes out(full.begin(), full.begin() + 33);
    out[0] = (full[64] & 1) ? 0x03 : 0x02;
    return out;
}

struct Setup {
    std::set<std::string> allowed_uids;
    std::set<std::string> allowed_emails;
    std::set<std::string> vouched;
    bool registered = false;  // key 1 registered for u-ann
    bool revoked = false;
    bool published = false;  // users/u-ann/devices/<id> with key 1 and a self-written e-mail
    bool session = true;
};

struct Check {
    std::string uid = "u-ann";
    Bytes key = key_bytes(1);
    bool good_signature = true;
    enum class Token { None, Mine, Other, Expired, Garbage } token = Token::None;
};

struct Expect {
    std::optional<AccountRefusal> refusal;  // none: verified
    bool known = false;
    std::optional<std::string> verified_email;
    std::size_t directory_requests = 0;
};

struct Case {
    const char* name;
    Setup setup;
    Check check;
    Expect expect;
};

class VerifyAccountTest : public DirectoryEngineTest {
protected:
    std::string token_for(const std::string& uid, std::int64_t exp_s, bool verified_email) {
        auto claims = standin::TokenMint::id_claims(std::string(kTokenIssuer) + "/p1", "p1", uid, kNow / 1000 - 10);
        claims["exp"] = exp_s;
        claims["email"] = "  Ann@Example.COM ";
        claims["email_verified"] = verified_email;
        return standin_.mint().mint(standin_.mint().default_header(), claims);
    }

    AccountDecision run_case(const Case& c) {
        secrets_ = std::make_shared<MemorySecretStore>();
        engine_.reset();
        standin_.clear_log();
        if (c.setup.session) {
            sign_in_as("u-me");
        } else {
            (void)engine();
        }
        auto& lists = state()->access.lists;
        lists = {};
        lists.uids = c.setup.allowed_uids;
        lists.emails = c.setup.allowed_emails;
        lists.team_uids = c.setup.vouched;
        const std::string id = key_id(1);
        if (c.setup.registered) lists.devices[id] = model::DeviceRecord{"u-ann", "ann@example.com", key_bytes(1)};
        if (c.setup.revoked) lists.revoked.insert(id);
        if (c.setup.published)
            standin_.put_document("users/u-ann/devices/" + id,
                                  {{"key", {{"stringValue", wire::base64::encode(key_bytes(1))}}},
                                   {"email", {{"stringValue", " Ann@Example.com"}}}});
        else
            standin_.put_document("users/u-ann/devices/" + id, {{"key", {{"stringValue", "AAAA"}}}});
        standin_.clear_log();

        model::AccountCheck check;
        check.uid = c.check.uid;
        check.public_key = c.check.key;
        check.message = kMessage;
        const auto sig = fixed_key(1).sign(c.check.good_signature ? ByteView(kMessage) : ByteView(kMessage).first(4));
        check.signature = Bytes(sig.begin(), sig.end());
        using T = Check::Token;
        switch (c.check.token) {
            case T::None: break;
            case T::Mine: check.id_token = token_for("u-ann", kNow / 1000 + 3600, true); break;
            case T::Other: check.id_token = token_for("u-bob", kNow / 1000 + 3600, true); break;
            case T::Expired: check.id_token = token_for("u-ann", kNow / 1000 - 1, true); break;
            case T::Garbage: check.id_token = "a.b.c"; break;
        }
        auto s = state();
        auto handle = start_task<AccountDecision>("account::verify_account_task",
                                                  [=] { return verify_account_task(s, check, std::nullopt); });
        return decision_outcome(handle.join_blocking());
    }
};

TEST_F(VerifyAccountTest, RoadsAndGates) {
    using R = AccountRefusal;
    using T = Check::Token;
    const std::vector<Case> cases = {
        {"registered, allowed", {{"u-ann"}, {}, {}, true}, {}, {std::nullopt, true, "ann@example.com"}},
        {"registered, account no longer allowed", {{}, {}, {}, true}, {}, {R::Refused}},
        {"registered, check names another uid", {{"u-bob"}, {}, {}, true}, {"u-bob"}, {R::Refused}},
        {"registered, 33-byte key is another device", {{"u-ann"}, {}, {}, true}, {.key = compressed(key_bytes(1))},
         {R::RegistrationRequired, false, {}, 1}},
        {"bad signature", {{"u-ann"}, {}, {}, true}, {.good_signature = false}, {R::Refused}},
        {"empty uid", {{""}}, {""}, {R::Refused}},
        {"uid of 129 characters", {}, {std::string(129, 'u')}, {R::Refused}},
        {"key of 64 bytes", {{"u-ann"}}, {.key = Bytes(64, 4)}, {R::Refused}},
        {"revoked", {{"u-ann"}, {}, {}, true, true}, {}, {R::Refused}},
        {"unknown, not vouched: no request", {}, {}, {R::RegistrationRequired}},
        {"unknown, vouched, no document", {{}, {}, {"u-ann"}}, {}, {R::RegistrationRequired, false, {}, 1}},
        {"unknown, vouched, published: the self-written e-mail is not verified",
         {{}, {"ann@example.com"}, {"u-ann"}, false, false, true}, {}, {std::nullopt, false, std::nullopt, 1}},
        {"unknown, vouched, published, revoked", {{}, {}, {"u-ann"}, false, true, true}, {}, {R::Refused}},
        {"unknown, vouched, nobody signed in: no request", {{}, {}, {"u-ann"}, false, false, true, false}, {},
         {R::RegistrationRequired}},
        {"token of my account, e-mail allowed", {{}, {"ann@example.com"}}, {.token = T::Mine},
         {std::nullopt, false, "ann@example.com"}},
        {"token, account not allowed", {}, {.token = T::Mine}, {R::Refused}},
        {"token of another account: no directory instead", {{"u-ann"}, {}, {"u-ann"}, false, false, true},
         {.token = T::Other}, {R::Refused}},
        {"expired token", {{"u-ann"}}, {.token = T::Expired}, {R::Refused}},
        {"token that does not verify", {{"u-ann"}}, {.token = T::Garbage}, {R::Refused}},
    };
    for (const Case& c : cases) {
        const AccountDecision d = run_case(c);
        std::size_t directory = 0;
        for (const auto& r : standin_.log()) directory += r.path.rfind(prefix(), 0) == 0 ? 1 : 0;
        EXPECT_EQ(directory, c.expect.directory_requests) << c.name;
        if (c.expect.refusal) {
            EXPECT_EQ(d, AccountDecision{AccountDecision::Refused{*c.expect.refusal}}) << c.name;
            continue;
        }
        const auto* v = std::get_if<AccountDecision::Verified>(&d.value);
        ASSERT_TRUE(v) << c.name;
        EXPECT_EQ(v->verdict.known, c.expect.known) << c.name;
        EXPECT_EQ(v->verdict.device.verified_email, c.expect.verified_email) << c.name;
        EXPECT_FALSE(v->verdict.is_owner) << c.name;
    }
}

// The first connection from another computer of this Mac's own account carries the ID token the
// identity service handed that computer: the stand-in's own token, at the time it was minted.
TEST_F(VerifyAccountTest, AnIdTokenTheIdentityServiceIssuedProvesTheOwnAccount) {
    now_ = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
               .count();
    sign_in_as("u-ann");
    auto s = state();
    s->access.lists = {};
    s->access.lists.uids = {"u-ann"};
    model::AccountCheck check;
    check.uid = "u-ann";
    check.public_key = key_bytes(1);
    check.message = kMessage;
    const auto sig = fixed_key(1).sign(kMessage);
    check.signature = Bytes(sig.begin(), sig.end());
    check.id_token = standin_.issue_id_token(standin::User{"u-ann", "ann@example.com", std::nullopt, true});
    // Read again once the token is minted: a busy machine may take past a second's turn since the
    // start, and a token issued after the host's "now" is one from the future.
    now_ = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
               .count();
    auto handle = start_task<AccountDecision>("account::verify_account_task",
                                              [=] { return verify_account_task(s, check, std::nullopt); });
    const AccountDecision d = decision_outcome(handle.join_blocking());
    const auto* v = std::get_if<AccountDecision::Verified>(&d.value);
    ASSERT_TRUE(v) << "the token was refused";
    EXPECT_TRUE(v->verdict.is_owner);
    EXPECT_FALSE(v->verdict.known);
    EXPECT_EQ(v->verdict.device.verified_email, std::optional<std::string>("ann@example.com"));
}

TEST_F(VerifyAccountTest, AnUnreachableDirectoryRefuses) {
    Case c{"", {{}, {}, {"u-ann"}}, {}, {}};
    standin_.add_fault("GET", prefix() + "/users/u-ann/devices/" + key_id(1), 0, Fault::answer(500, "{}"));
    EXPECT_EQ(run_case(c), AccountDecision{AccountDecision::Refused{AccountRefusal::Refused}});
}

TEST_F(VerifyAccountTest, OwnerAndTeam) {
    sign_in_as("u-me");
    auto s = state();
    s->access.lists.uids = {"u-ann"};
    s->access.lists.devices[key_id(1)] = model::DeviceRecord{"u-ann", std::nullopt, key_bytes(1)};
    s->directory_teams = {directory::Team{"t1", "Crew", {}, {"u-me", "u-ann"}, std::nullopt, {}}};
    model::AccountCheck check;
    check.uid = "u-ann";
    check.public_key = key_bytes(1);
    check.message = kMessage;
    const auto sig = fixed_key(1).sign(kMessage);
    check.signature = Bytes(sig.begin(), sig.end());
    auto as_team = verify_account_task(s, check, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<AccountDecision::Verified>(as_team.value));
    EXPECT_EQ(std::get<AccountDecision::Verified>(as_team.value).verdict.group, "Crew");
    auto as_owner = verify_account_task(s, check, std::string("u-ann"));
    EXPECT_TRUE(std::get<AccountDecision::Verified>(as_owner.value).verdict.is_owner);
    EXPECT_FALSE(std::get<AccountDecision::Verified>(as_owner.value).verdict.group);
}

}  // namespace
}  // namespace orbenvaile::client::engine::account::testing
