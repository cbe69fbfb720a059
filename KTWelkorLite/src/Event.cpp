#include "KTWelkorLite/Event.hpp"

#include <cmath>
#include <set>

#include "KTWelkorLite/Text.hpp"

namespace KTWelkorLite {

namespace {

constexpr std::string_view kStandard[] = {
    "first_launch", "app_launch", "app_background", "session_start", "session_end", "paywall_shown",
    "paywall_dismissed", "cta_tapped", "purchase_started", "purchase_success", "purchase_failed",
    "purchase_cancelled", "restore_started", "restore_success", "restore_failed", "subscription_expired",
    "deep_link_opened", "onboarding_started", "onboarding_step", "onboarding_completed", "onboarding_skipped",
    "screen_view", "button_tapped", "feature_used", "search_query", "settings_changed", "error_occurred",
    "custom_event", "push_permission_granted", "push_permission_denied", "push_delivered", "push_opened",
    "winback_shown", "winback_dismissed",
};

constexpr std::string_view kReserved[] = {
    "subscription_started", "subscription_renewed", "subscription_renewal_failed", "subscription_refunded",
    "subscription_revoked", "subscription_status_changed", "offer_redeemed", "apple_notification", "apple_test",
    "identity_linked",
};

const std::set<std::string_view>& standardSet() {
    static const std::set<std::string_view> set(std::begin(kStandard), std::end(kStandard));
    return set;
}

const std::set<std::string_view>& reservedSet() {
    static const std::set<std::string_view> set(std::begin(kReserved), std::end(kReserved));
    return set;
}

bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool matchesCustomPattern(std::string_view text) {
    if (text.empty() || text.size() > 64 || !isLower(text[0])) return false;
    for (char c : text.substr(1))
        if (!isLower(c) && !isDigit(c) && c != '_') return false;
    return true;
}

bool matchesPrice(std::string_view text) {
    const auto dot = text.find('.');
    const auto whole = text.substr(0, dot);
    if (whole.empty() || whole.size() > 29) return false;
    if (whole.size() > 1 && whole[0] == '0') return false;
    for (char c : whole)
        if (!isDigit(c)) return false;
    if (dot == std::string_view::npos) return true;
    const auto fraction = text.substr(dot + 1);
    if (fraction.empty() || fraction.size() > 9) return false;
    for (char c : fraction)
        if (!isDigit(c)) return false;
    return true;
}

bool matchesCurrency(std::string_view text) {
    if (text.size() != 3) return false;
    for (char c : text)
        if (c < 'A' || c > 'Z') return false;
    return true;
}

}  // namespace

WelkorEventName WelkorEventName::custom(std::string_view text) {
    if (!matchesCustomPattern(text) || isStandard(text) || isReserved(text))
        throw WelkorError::invalidEventName(std::string(text));
    return WelkorEventName(std::string(text));
}

WelkorEventName WelkorEventName::decode(std::string_view text) {
    if (!matchesCustomPattern(text) || isReserved(text)) throw WelkorError::invalidEventName(std::string(text));
    return WelkorEventName(std::string(text));
}

const std::vector<WelkorEventName>& WelkorEventName::standardCatalog() {
    static const std::vector<WelkorEventName> catalog = [] {
        std::vector<WelkorEventName> names;
        for (auto name : kStandard) names.push_back(WelkorEventName(std::string(name)));
        return names;
    }();
    return catalog;
}

bool WelkorEventName::isStandard(std::string_view text) { return standardSet().count(text) > 0; }
bool WelkorEventName::isReserved(std::string_view text) { return reservedSet().count(text) > 0; }

std::string_view rawValue(WelkorEnvironment environment) {
    switch (environment) {
        case WelkorEnvironment::production: return "production";
        case WelkorEnvironment::sandbox: return "sandbox";
        case WelkorEnvironment::unknown: return "unknown";
    }
    return "unknown";
}

std::string_view rawValue(WelkorDistributionChannel channel) {
    switch (channel) {
        case WelkorDistributionChannel::testFlight: return "tf";
        case WelkorDistributionChannel::appStore: return "app_store";
        case WelkorDistributionChannel::development: return "development";
        case WelkorDistributionChannel::developerID: return "developer_id";
        case WelkorDistributionChannel::adHoc: return "ad_hoc";
        case WelkorDistributionChannel::enterprise: return "enterprise";
        case WelkorDistributionChannel::unknown: return "unknown";
    }
    return "unknown";
}

std::optional<WelkorEnvironment> environmentFromRaw(std::string_view text) {
    for (auto e : {WelkorEnvironment::production, WelkorEnvironment::sandbox, WelkorEnvironment::unknown})
        if (rawValue(e) == text) return e;
    return std::nullopt;
}

std::optional<WelkorDistributionChannel> channelFromRaw(std::string_view text) {
    using D = WelkorDistributionChannel;
    for (auto c : {D::testFlight, D::appStore, D::development, D::developerID, D::adHoc, D::enterprise, D::unknown})
        if (rawValue(c) == text) return c;
    return std::nullopt;
}

WelkorDistributionChannel channelForReceipt(const std::optional<std::string>& receiptFileName) {
    if (!receiptFileName) return WelkorDistributionChannel::unknown;
    return *receiptFileName == "sandboxReceipt" ? WelkorDistributionChannel::testFlight
                                                : WelkorDistributionChannel::appStore;
}

WelkorDistributionChannel detectedDistributionChannel() { return channelForReceipt(std::nullopt); }

void validateProperties(const WelkorProperties& properties) {
    if (properties.size() > 20) throw WelkorError::invalidProperty("At most 20 properties are allowed");
    for (const auto& [name, value] : properties) {
        const auto length = utf16Length(name);
        if (length == 0 || length > 64)
            throw WelkorError::invalidProperty("Property keys must contain 1...64 UTF-16 code units");
        if (const auto* number = std::get_if<double>(&value); number && !std::isfinite(*number))
            throw WelkorError::invalidProperty("Numbers must be finite");
        if (const auto* text = std::get_if<std::string>(&value); text && utf16Length(*text) > 200)
            throw WelkorError::invalidProperty("String property values cannot exceed 200 UTF-16 code units");
    }
}

void validateFieldLength(const std::optional<std::string>& value, std::string_view fieldName, std::size_t maximum) {
    if (value && utf16Length(*value) > maximum)
        throw WelkorError::invalidField(std::string(fieldName) + " exceeds " + std::to_string(maximum) +
                                        " UTF-16 code units");
}

nlohmann::json propertyToJson(const WelkorPropertyValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    if (const auto* flag = std::get_if<bool>(&value)) return *flag;
    const double number = std::get<double>(value);
    if (!std::isfinite(number)) throw WelkorError::invalidProperty("Numbers must be finite");
    return number;
}

WelkorPropertyValue propertyFromJson(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) {
        const double number = value.get<double>();
        if (!std::isfinite(number)) throw WelkorError::invalidProperty("Numbers must be finite");
        return number;
    }
    if (value.is_string()) return value.get<std::string>();
    throw WelkorError::invalidProperty("Properties support only strings, numbers, and booleans");
}

WelkorEvent::WelkorEvent(WelkorEventName name, Fields fields) : name_(std::move(name)), fields_(std::move(fields)) {
    validateFieldLength(fields_.productID, "product_id", 200);
    validateFieldLength(fields_.transactionID, "transaction_id", 200);
    validateFieldLength(fields_.originalTransactionID, "original_transaction_id", 200);
    if (fields_.price && !matchesPrice(*fields_.price))
        throw WelkorError::invalidField("price must have at most 29 integer and 9 fractional decimal digits");
    if (fields_.currency && !matchesCurrency(*fields_.currency))
        throw WelkorError::invalidField("currency must contain exactly 3 uppercase letters");
    validateProperties(fields_.properties);
}

WelkorEvent WelkorEvent::custom(std::string_view name, WelkorProperties properties) {
    auto eventName = WelkorEventName::custom(name);
    Fields fields;
    fields.properties = std::move(properties);
    return WelkorEvent(std::move(eventName), std::move(fields));
}

}  // namespace KTWelkorLite
