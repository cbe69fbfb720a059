#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ErrorText.hpp"
#include "FacadeHarness.hpp"
#include "KTWelkorLite/Purchase.hpp"

using namespace KTWelkorLite;
using welkortest::errorText;
using welkortest::FacadeHarness;

namespace {

const std::string A = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
const std::string B = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
const std::string C = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";
const std::string V1 = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

WelkorPurchaseIdentityFact fact(std::optional<std::string> token, bool current = true, std::string product = "pro") {
    WelkorPurchaseIdentityFact f;
    f.productID = std::move(product);
    f.isVerified = true;
    f.appAccountToken = std::move(token);
    f.isCurrentEntitlement = current;
    return f;
}

WelkorPurchaseIdentityDecision adopt(const std::string& t) { return {WelkorPurchaseIdentityDecision::Kind::adopt, t, {}, {}}; }
WelkorPurchaseIdentityDecision notFound(WelkorPurchaseIdentityReason r) {
    return {WelkorPurchaseIdentityDecision::Kind::notFound, {}, r, {}};
}
WelkorPurchaseIdentityDecision ambiguous(std::vector<std::string> t) {
    return {WelkorPurchaseIdentityDecision::Kind::ambiguous, {}, {}, std::move(t)};
}

WelkorStoreTransaction transaction(std::uint64_t id, std::optional<std::string> token = std::nullopt) {
    WelkorStoreTransaction t;
    t.id = id;
    t.originalID = id;
    t.productID = "pro";
    t.appAccountToken = std::move(token);
    return t;
}

}  // namespace

TEST(PurchaseIdentity, Decisions) {
    using R = WelkorPurchaseIdentityReason;
    auto unverified = fact(A);
    unverified.isVerified = false;
    auto revoked = fact(A);
    revoked.isRevoked = true;
    auto shared = fact(A);
    shared.ownership = WelkorPurchaseIdentityFact::Ownership::familyShared;
    const struct {
        const char* what;
        std::vector<WelkorPurchaseIdentityFact> facts;
        std::set<std::string> products;
        WelkorPurchaseIdentityDecision expected;
    } cases[] = {
        {"no product ids", {fact(A)}, {}, notFound(R::noProductIDs)},
        {"no facts", {}, {"pro"}, notFound(R::noQualifyingTransaction)},
        {"unverified", {unverified}, {"pro"}, notFound(R::noQualifyingTransaction)},
        {"revoked", {revoked}, {"pro"}, notFound(R::noQualifyingTransaction)},
        {"family shared", {shared}, {"pro"}, notFound(R::noQualifyingTransaction)},
        {"other product", {fact(A, true, "Pro")}, {"pro"}, notFound(R::noQualifyingTransaction)},
        {"no tokens", {fact(std::nullopt), fact(V1)}, {"pro"}, notFound(R::noAccountToken)},
        {"one token thrice", {fact(A), fact(A), fact(A, false)}, {"pro"}, adopt(A)},
        {"upper-case token", {fact("AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA")}, {"pro"}, adopt(A)},
        {"current beats older", {fact(B, false), fact(A), fact(C, false)}, {"pro"}, adopt(A)},
        {"two current", {fact(C), fact(A), fact(B, false)}, {"pro"}, ambiguous({A, C})},
        {"current without tokens, one older", {fact(std::nullopt), fact(B, false)}, {"pro"}, adopt(B)},
        {"current without tokens, two older", {fact(V1), fact(C, false), fact(B, false)}, {"pro"}, ambiguous({B, C})},
    };
    std::mt19937 random(25);
    for (const auto& c : cases) {
        EXPECT_EQ(WelkorPurchaseIdentity::decide(c.facts, c.products), c.expected) << c.what;
        auto shuffled = c.facts;
        std::shuffle(shuffled.begin(), shuffled.end(), random);
        EXPECT_EQ(WelkorPurchaseIdentity::decide(shuffled, c.products), c.expected) << c.what << " (reordered)";
    }
    EXPECT_EQ(rawValue(R::noAccountToken), "noAccountToken");
    EXPECT_EQ(purchaseReasonFromRaw("noProductIDs"), R::noProductIDs);
    EXPECT_EQ(purchaseReasonFromRaw("noproductids"), std::nullopt);
}

TEST(PurchaseIdentity, AdoptionAndRecovery) {
    using O = WelkorPurchaseIdentityOutcome;
    FacadeHarness h;
    h.configure(h.config());
    const auto user = *h.facade->currentUserID();

    WelkorPurchaseResult cancelled{WelkorPurchaseResult::Kind::userCancelled, std::nullopt};
    h.sink->lines.clear();
    auto outcome = h.facade->adoptPurchaseIdentity(cancelled, {"pro"});
    EXPECT_EQ(outcome.kind, O::Kind::notFound);
    EXPECT_EQ(outcome.reason, WelkorPurchaseIdentityReason::noQualifyingTransaction);
    h.settle();
    EXPECT_TRUE(h.sink->lines.empty());

    WelkorPurchaseResult bought{WelkorPurchaseResult::Kind::success, WelkorVerificationResult{true, transaction(1, user)}};
    outcome = h.facade->adoptPurchaseIdentity(bought, {"pro"});
    EXPECT_EQ(outcome.kind, O::Kind::unchanged);
    EXPECT_EQ(outcome.token, user);

    outcome = h.facade->adoptPurchaseIdentity(bought, {});
    h.settle();
    EXPECT_EQ(outcome.kind, O::Kind::notFound);
    EXPECT_TRUE(h.sink->has("Purchase identity not adopted: noProductIDs"));

    auto familyTransaction = transaction(2, A);
    familyTransaction.ownership = WelkorStoreTransaction::Ownership::familyShared;
    EXPECT_EQ(h.facade->adoptPurchaseIdentityFromTransactionUpdate({true, familyTransaction}, {"pro"}).kind,
              O::Kind::notFound);

    WelkorPurchaseResult other{WelkorPurchaseResult::Kind::success, WelkorVerificationResult{true, transaction(3, A)}};
    outcome = h.facade->adoptPurchaseIdentity(other, {"pro"});
    EXPECT_EQ(outcome.kind, O::Kind::adopted);
    EXPECT_EQ(h.facade->currentUserID(), A);

    // Recovery: the current entitlement's token wins over the history's.
    h.purchases->current = {{true, transaction(10, B)}};
    h.purchases->history = {{true, transaction(10, B)}, {true, transaction(11, C)}};
    outcome = h.facade->recoverPurchaseIdentity({"pro"});
    EXPECT_EQ(outcome.kind, O::Kind::adopted);
    EXPECT_EQ(h.facade->currentUserID(), B);

    // No current token, two in the history: ambiguous, identity kept.
    h.purchases->current = {{true, transaction(20)}};
    h.purchases->history = {{true, transaction(21, C)}, {true, transaction(22, A)}, {true, transaction(20, B)}};
    h.sink->lines.clear();
    outcome = h.facade->recoverPurchaseIdentity({"pro"});
    h.settle();
    EXPECT_EQ(outcome.kind, O::Kind::ambiguous);
    EXPECT_EQ(outcome.tokens, (std::vector<std::string>{A, C}));
    EXPECT_EQ(h.facade->currentUserID(), B);
    EXPECT_TRUE(h.sink->has("Purchase identity conflict: 2 distinct account tokens; identity retained"));

    // A step of the adoption fails (here the new session's first event cannot be kept): failed,
    // one line, and the adoption lock is free again.
    h.queueStorage->failSave = true;
    h.sink->lines.clear();
    outcome = h.facade->adoptPurchaseIdentityFromTransactionUpdate({true, transaction(30, C)}, {"pro"});
    h.settle();
    EXPECT_EQ(outcome.kind, O::Kind::failed);
    EXPECT_TRUE(h.sink->has("Purchase identity adoption failed: local persistence unavailable"));
    h.queueStorage->failSave = false;
    EXPECT_FALSE(h.facade->adoptUserID(C));

    // The Linux store has nothing.
    h.purchases->current.clear();
    h.purchases->history.clear();
    outcome = h.facade->recoverPurchaseIdentity({"pro"});
    EXPECT_EQ(outcome.kind, O::Kind::notFound);
    EXPECT_EQ(outcome.reason, WelkorPurchaseIdentityReason::noQualifyingTransaction);
    NoPurchaseStore linuxStore;
    EXPECT_TRUE(linuxStore.currentEntitlements().empty());
    EXPECT_TRUE(linuxStore.allTransactions().empty());
}

TEST(PurchaseEvents, PricesAndCurrencies) {
    FacadeHarness h;
    h.configure(h.config());
    std::uint64_t id = 100;
    auto track = [&](const std::string& price, const std::string& currency) {
        return errorText([&] {
            h.facade->trackPurchaseSuccess("pro", std::to_string(++id), std::nullopt, std::nullopt, price, currency,
                                           std::nullopt, false, std::nullopt, std::nullopt, std::nullopt);
        });
    };
    const std::string priceMessage = "price must have at most 29 integer and 9 fractional decimal digits";
    for (const auto* ok : {"0", "0.5", "4.99", "12.123456789", "1.50"}) EXPECT_EQ(track(ok, "USD"), "<no error>") << ok;
    for (const std::string& bad : std::vector<std::string>{"012", ".5", "5.", "-1", "1,5", "1e3", std::string(30, '9'), "1.1234567890"})
        EXPECT_EQ(track(bad, "USD"), priceMessage) << bad;
    const std::string currencyMessage = "currency must contain exactly 3 uppercase letters";
    for (const auto* bad : {"US", "USDT", "U5D"}) EXPECT_EQ(track("1", bad), currencyMessage) << bad;
    EXPECT_EQ(track("1", "usd"), "<no error>");
    h.facade->flush();
    h.settle();
    const auto& sent = h.transport->uploaded;
    EXPECT_EQ(sent.back().currency, "USD");
    // Kept as text, trailing zero included.
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const auto& p) { return p.price == "1.50"; }), 1);
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const auto& p) { return p.eventName == "purchase_success"; }), 6);

    EXPECT_EQ(errorText([&] {
                  h.facade->trackPurchaseSuccess(std::string(201, 'p'), "t", std::nullopt, std::nullopt, "1", "USD",
                                                 std::nullopt, false, std::nullopt, std::nullopt, std::nullopt);
              }),
              "product_id exceeds 200 UTF-16 code units");
    EXPECT_EQ(errorText([&] {
                  h.facade->trackPurchaseSuccess("p", "t", std::nullopt, std::nullopt, "1", "USD", std::nullopt, false,
                                                 std::nullopt, std::string(201, 'w'), std::nullopt);
              }),
              "String property values cannot exceed 200 UTF-16 code units");
}

TEST(PurchaseEvents, DuplicatesAndTheHundredLast) {
    FacadeHarness h;
    h.configure(h.config());
    auto record = [&](const std::string& transactionID) {
        return h.facade->trackPurchaseSuccess("pro", transactionID, std::nullopt, std::nullopt, "4.99", "EUR",
                                              std::nullopt, false, std::nullopt, std::nullopt, std::nullopt);
    };
    EXPECT_TRUE(record("t0"));
    h.sink->lines.clear();
    EXPECT_FALSE(record("t0"));
    h.settle();
    EXPECT_TRUE(h.sink->has("Purchase duplicate skipped"));
    for (int i = 1; i <= 100; ++i) EXPECT_TRUE(record("t" + std::to_string(i)));
    const auto ids = h.facade->recentPurchaseIDsForTesting();
    ASSERT_EQ(ids.size(), 100u);
    EXPECT_EQ(ids.front(), "t1");
    EXPECT_EQ(ids.back(), "t100");
    EXPECT_TRUE(record("t0"));  // forgotten after 100 others

    // With analytics off: false, not recorded, not remembered.
    h.facade->setAnalyticsEnabled(false);
    EXPECT_FALSE(record("off"));
    h.facade->setAnalyticsEnabled(true);
    EXPECT_TRUE(record("off"));
}

TEST(PurchaseEvents, FromStoreRecords) {
    const struct {
        std::optional<WelkorStoreProduct::Period> period;
        std::optional<std::string> type;
    } periods[] = {
        {std::nullopt, "lifetime"},
        {WelkorStoreProduct::Period{WelkorStoreProduct::Period::Unit::day, 7}, "weekly"},
        {WelkorStoreProduct::Period{WelkorStoreProduct::Period::Unit::day, 14}, std::nullopt},
        {WelkorStoreProduct::Period{WelkorStoreProduct::Period::Unit::week, 2}, "weekly"},
        {WelkorStoreProduct::Period{WelkorStoreProduct::Period::Unit::month, 3}, "monthly"},
        {WelkorStoreProduct::Period{WelkorStoreProduct::Period::Unit::year, 1}, "yearly"},
    };
    for (const auto& p : periods) {
        WelkorStoreProduct product{p.period, "10.00", "usd"};
        EXPECT_EQ(purchaseFields(transaction(5), product).subscriptionType, p.type);
    }
    auto t = transaction(42, A);
    t.originalID = 40;
    t.offerType = WelkorStoreTransaction::OfferType::introductory;
    t.offerID = "intro";
    t.environment = WelkorStoreTransaction::Environment::xcode;
    const auto f = purchaseFields(t, {std::nullopt, "4.990", "eur"});
    EXPECT_EQ(f.price, "4.99");
    EXPECT_EQ(f.currency, "eur");
    EXPECT_EQ(f.transactionID, "42");
    EXPECT_EQ(f.originalTransactionID, "40");
    EXPECT_TRUE(f.isTrial);
    EXPECT_EQ(f.offerID, "intro");
    EXPECT_EQ(f.environment, WelkorEnvironment::sandbox);
    EXPECT_EQ(plainDecimal("10.00"), "10");
    EXPECT_EQ(plainDecimal("10"), "10");

    FacadeHarness h;
    h.configure(h.config());
    WelkorStoreTransaction renewal = transaction(7);
    renewal.productType = WelkorStoreTransaction::ProductType::autoRenewable;
    renewal.originalID = 6;
    EXPECT_FALSE(welkortest::Facade::shouldTrackTransactionUpdate(renewal));
    EXPECT_FALSE(h.facade->trackTransactionUpdate(renewal, {std::nullopt, "1", "USD"}, std::nullopt));
    renewal.id = 6;
    EXPECT_TRUE(h.facade->trackTransactionUpdate(renewal, {std::nullopt, "1", "USD"}, "paywall-a"));
    h.facade->flush();
    h.settle();
    const auto& sent = h.transport->uploaded.back();
    EXPECT_EQ(sent.eventName, "purchase_success");
    EXPECT_EQ(std::get<bool>(sent.properties->at("is_trial")), false);
    EXPECT_EQ(std::get<std::string>(sent.properties->at("paywall_id")), "paywall-a");
    EXPECT_EQ(std::get<std::string>(sent.properties->at("subscription_type")), "lifetime");
}
