// Purchase attribution: plain records of what a store transaction and product tell, the rule that
// picks the account token to adopt as the user id, and the store the recovery reads (Linux has no
// store: its stub holds no transactions).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "KTWelkorLite/Event.hpp"

namespace KTWelkorLite {

// One store transaction, as far as attribution and purchase events read it.
struct WelkorStoreTransaction {
    enum class ProductType { autoRenewable, nonRenewable, consumable, nonConsumable };
    enum class Ownership { purchased, familyShared };
    enum class OfferType { introductory, promotional, code };
    enum class Environment { production, sandbox, xcode };

    std::uint64_t id = 0;
    std::uint64_t originalID = 0;
    std::string productID;
    ProductType productType = ProductType::nonConsumable;
    Ownership ownership = Ownership::purchased;
    bool revoked = false;
    std::optional<std::string> appAccountToken;  // UUID text
    std::optional<OfferType> offerType;
    std::optional<std::string> offerID;
    Environment environment = Environment::production;
};

// A signed transaction as the store hands it over: verified or not.
struct WelkorVerificationResult {
    bool verified = false;
    WelkorStoreTransaction transaction;
};

struct WelkorPurchaseResult {
    enum class Kind { success, userCancelled, pending };
    Kind kind = Kind::success;
    std::optional<WelkorVerificationResult> verification;  // with success
};

struct WelkorStoreProduct {
    struct Period {
        enum class Unit { day, week, month, year };
        Unit unit = Unit::month;
        int value = 1;
    };
    std::optional<Period> subscriptionPeriod;  // none: no subscription details
    std::string price;                         // a decimal, written plainly ("4.99", "10.00")
    std::string currencyCode;
};

struct WelkorPurchaseIdentityFact {
    enum class Ownership { purchased, familyShared };

    std::string productID;
    bool isVerified = false;
    Ownership ownership = Ownership::purchased;
    bool isRevoked = false;
    std::optional<std::string> appAccountToken;
    bool isCurrentEntitlement = false;
    bool operator==(const WelkorPurchaseIdentityFact&) const = default;

    static WelkorPurchaseIdentityFact from(const WelkorVerificationResult& result, bool isCurrentEntitlement);
};

enum class WelkorPurchaseIdentityReason { noProductIDs, noQualifyingTransaction, noAccountToken };
std::string rawValue(WelkorPurchaseIdentityReason reason);
std::optional<WelkorPurchaseIdentityReason> purchaseReasonFromRaw(std::string_view text);

struct WelkorPurchaseIdentityDecision {
    enum class Kind { adopt, notFound, ambiguous };
    Kind kind = Kind::notFound;
    std::string token;                                       // adopt
    WelkorPurchaseIdentityReason reason{};                   // notFound
    std::vector<std::string> tokens;                         // ambiguous, ascending
    bool operator==(const WelkorPurchaseIdentityDecision&) const = default;
};

struct WelkorPurchaseIdentityOutcome {
    enum class Kind { adopted, unchanged, notFound, ambiguous, failed };
    Kind kind = Kind::failed;
    std::string token;                      // adopted, unchanged
    WelkorPurchaseIdentityReason reason{};  // notFound
    std::vector<std::string> tokens;        // ambiguous
    bool operator==(const WelkorPurchaseIdentityOutcome&) const = default;
};

struct WelkorPurchaseIdentity {
    static WelkorPurchaseIdentityDecision decide(const std::vector<WelkorPurchaseIdentityFact>& facts,
                                                 const std::set<std::string>& productIDs);
};

// Where the recovery reads transactions from.
class PurchaseStore {
public:
    virtual ~PurchaseStore() = default;
    virtual std::vector<WelkorVerificationResult> currentEntitlements() = 0;
    virtual std::vector<WelkorVerificationResult> allTransactions() = 0;
};

// Linux has no store purchases.
class NoPurchaseStore final : public PurchaseStore {
public:
    std::vector<WelkorVerificationResult> currentEntitlements() override { return {}; }
    std::vector<WelkorVerificationResult> allTransactions() override { return {}; }
};

// The fields of a purchase event derived from a transaction and its product.
struct WelkorPurchaseFields {
    std::string productID;
    std::string transactionID;
    std::optional<std::string> originalTransactionID;
    std::optional<std::string> appAccountToken;
    std::string price;
    std::string currency;
    std::optional<std::string> subscriptionType;
    bool isTrial = false;
    std::optional<std::string> offerID;
    std::optional<WelkorEnvironment> environment;
    bool operator==(const WelkorPurchaseFields&) const = default;
};
WelkorPurchaseFields purchaseFields(const WelkorStoreTransaction& transaction, const WelkorStoreProduct& product);
// A decimal written plainly: no trailing fraction zeros, no point without digits after it.
std::string plainDecimal(std::string_view decimal);

}  // namespace KTWelkorLite
