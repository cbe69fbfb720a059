#include "KTWelkorLite/Purchase.hpp"

#include <algorithm>

#include "KTWelkorLite/Metadata.hpp"
#include "KTWelkorLite/Text.hpp"

namespace KTWelkorLite {

namespace {


// The usable tokens of `facts`: version-4 only, each once, ascending by their upper-case text.
std::vector<std::string> accountTokens(const std::vector<const WelkorPurchaseIdentityFact*>& facts) {
    std::vector<std::string> out;
    for (const auto* f : facts) {
        if (!f->appAccountToken || !isWelkorUUIDv4(*f->appAccountToken)) continue;
        out.push_back(asciiLower(*f->appAccountToken));
    }
    std::sort(out.begin(), out.end(),
              [](const std::string& a, const std::string& b) { return asciiUpper(a) < asciiUpper(b); });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace

WelkorPurchaseIdentityFact WelkorPurchaseIdentityFact::from(const WelkorVerificationResult& result,
                                                            bool isCurrentEntitlement) {
    const auto& t = result.transaction;
    WelkorPurchaseIdentityFact fact;
    fact.productID = t.productID;
    fact.isVerified = result.verified;
    fact.ownership = t.ownership == WelkorStoreTransaction::Ownership::purchased ? Ownership::purchased
                                                                                  : Ownership::familyShared;
    fact.isRevoked = t.revoked;
    fact.appAccountToken = t.appAccountToken;
    fact.isCurrentEntitlement = isCurrentEntitlement;
    return fact;
}

std::string rawValue(WelkorPurchaseIdentityReason reason) {
    switch (reason) {
        case WelkorPurchaseIdentityReason::noProductIDs: return "noProductIDs";
        case WelkorPurchaseIdentityReason::noQualifyingTransaction: return "noQualifyingTransaction";
        case WelkorPurchaseIdentityReason::noAccountToken: return "noAccountToken";
    }
    return {};
}

std::optional<WelkorPurchaseIdentityReason> purchaseReasonFromRaw(std::string_view text) {
    for (auto r : {WelkorPurchaseIdentityReason::noProductIDs, WelkorPurchaseIdentityReason::noQualifyingTransaction,
                   WelkorPurchaseIdentityReason::noAccountToken})
        if (rawValue(r) == text) return r;
    return std::nullopt;
}

WelkorPurchaseIdentityDecision WelkorPurchaseIdentity::decide(const std::vector<WelkorPurchaseIdentityFact>& facts,
                                                              const std::set<std::string>& productIDs) {
    using D = WelkorPurchaseIdentityDecision;
    auto notFound = [](WelkorPurchaseIdentityReason reason) {
        D d;
        d.kind = D::Kind::notFound;
        d.reason = reason;
        return d;
    };
    if (productIDs.empty()) return notFound(WelkorPurchaseIdentityReason::noProductIDs);
    std::vector<const WelkorPurchaseIdentityFact*> qualifying;
    for (const auto& f : facts)
        if (f.isVerified && !f.isRevoked && f.ownership == WelkorPurchaseIdentityFact::Ownership::purchased &&
            productIDs.count(f.productID))
            qualifying.push_back(&f);
    if (qualifying.empty()) return notFound(WelkorPurchaseIdentityReason::noQualifyingTransaction);
    const auto all = accountTokens(qualifying);
    if (all.empty()) return notFound(WelkorPurchaseIdentityReason::noAccountToken);
    std::vector<const WelkorPurchaseIdentityFact*> currentFacts;
    for (const auto* f : qualifying)
        if (f->isCurrentEntitlement) currentFacts.push_back(f);
    const auto current = accountTokens(currentFacts);
    const auto& chosen = current.empty() ? all : current;
    D d;
    if (chosen.size() == 1) {
        d.kind = D::Kind::adopt;
        d.token = chosen.front();
    } else {
        d.kind = D::Kind::ambiguous;
        d.tokens = chosen;
    }
    return d;
}

std::string plainDecimal(std::string_view decimal) {
    std::string out(decimal);
    if (out.find('.') != std::string::npos) {
        while (!out.empty() && out.back() == '0') out.pop_back();
        if (!out.empty() && out.back() == '.') out.pop_back();
    }
    if (out.empty()) out = "0";
    return out;
}

WelkorPurchaseFields purchaseFields(const WelkorStoreTransaction& t, const WelkorStoreProduct& product) {
    WelkorPurchaseFields f;
    f.isTrial = t.offerType == WelkorStoreTransaction::OfferType::introductory;
    f.offerID = t.offerID;
    f.environment = t.environment == WelkorStoreTransaction::Environment::production ? WelkorEnvironment::production
                                                                                      : WelkorEnvironment::sandbox;
    using Unit = WelkorStoreProduct::Period::Unit;
    if (!product.subscriptionPeriod) {
        f.subscriptionType = "lifetime";
    } else {
        const auto& p = *product.subscriptionPeriod;
        switch (p.unit) {
            case Unit::day:
                if (p.value == 7) f.subscriptionType = "weekly";
                break;
            case Unit::week: f.subscriptionType = "weekly"; break;
            case Unit::month: f.subscriptionType = "monthly"; break;
            case Unit::year: f.subscriptionType = "yearly"; break;
        }
    }
    f.price = plainDecimal(product.price);
    f.currency = product.currencyCode;
    f.productID = t.productID;
    f.transactionID = std::to_string(t.id);
    f.originalTransactionID = std::to_string(t.originalID);
    f.appAccountToken = t.appAccountToken;
    return f;
}

}  // namespace KTWelkorLite
