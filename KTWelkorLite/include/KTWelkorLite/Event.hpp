// The event model: names, property values, events and their checks, environments and channels.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "KTWelkorLite/Errors.hpp"

namespace KTWelkorLite {

class WelkorEventName {
public:
    // A custom name: the pattern ^[a-z][a-z0-9_]{0,63}$, neither standard nor reserved; else
    // throws invalidEventName carrying the text.
    static WelkorEventName custom(std::string_view text);
    // A name read back from JSON: the pattern and not reserved (standard names pass).
    static WelkorEventName decode(std::string_view text);
    static const std::vector<WelkorEventName>& standardCatalog();
    static bool isStandard(std::string_view text);
    static bool isReserved(std::string_view text);

    static WelkorEventName firstLaunch() { return WelkorEventName("first_launch"); }
    static WelkorEventName appLaunch() { return WelkorEventName("app_launch"); }
    static WelkorEventName sessionStart() { return WelkorEventName("session_start"); }
    static WelkorEventName sessionEnd() { return WelkorEventName("session_end"); }
    static WelkorEventName appBackground() { return WelkorEventName("app_background"); }
    static WelkorEventName featureUsed() { return WelkorEventName("feature_used"); }
    static WelkorEventName settingsChanged() { return WelkorEventName("settings_changed"); }
    static WelkorEventName purchaseSuccess() { return WelkorEventName("purchase_success"); }
    static WelkorEventName customEvent() { return WelkorEventName("custom_event"); }

    const std::string& rawValue() const { return raw_; }
    bool operator==(const WelkorEventName&) const = default;

private:
    explicit WelkorEventName(std::string raw) : raw_(std::move(raw)) {}
    std::string raw_;
};

// A property value: text, a finite number or a Boolean.
using WelkorPropertyValue = std::variant<std::string, double, bool>;
using WelkorProperties = std::map<std::string, WelkorPropertyValue>;

enum class WelkorEnvironment { production, sandbox, unknown };
enum class WelkorDistributionChannel { testFlight, appStore, development, developerID, adHoc, enterprise, unknown };

std::string_view rawValue(WelkorEnvironment environment);
std::string_view rawValue(WelkorDistributionChannel channel);
std::optional<WelkorEnvironment> environmentFromRaw(std::string_view text);
std::optional<WelkorDistributionChannel> channelFromRaw(std::string_view text);

// There are no store receipts on Linux: the detected channel is always unknown.
WelkorDistributionChannel detectedDistributionChannel();
// The channel for a receipt location's file name (none when the host reports no location).
WelkorDistributionChannel channelForReceipt(const std::optional<std::string>& receiptFileName);

// Throws invalidProperty with the fixed texts: at most 20 entries, names 1...64 UTF-16 code
// units, numbers finite, texts at most 200 UTF-16 code units.
void validateProperties(const WelkorProperties& properties);
// Throws invalidField "<field> exceeds <max> UTF-16 code units" when `value` is longer.
void validateFieldLength(const std::optional<std::string>& value, std::string_view fieldName, std::size_t maximum);

// A property value as JSON; a number that is not finite throws invalidProperty.
nlohmann::json propertyToJson(const WelkorPropertyValue& value);
// Boolean, else a finite number, else text; anything else throws invalidProperty.
WelkorPropertyValue propertyFromJson(const nlohmann::json& value);

class WelkorEvent {
public:
    struct Fields {
        std::optional<std::string> productID;
        std::optional<std::string> transactionID;
        std::optional<std::string> originalTransactionID;
        std::optional<std::string> appAccountToken;  // a UUID's text
        std::optional<std::string> price;
        std::optional<std::string> currency;
        std::optional<WelkorEnvironment> environment;
        WelkorProperties properties;
        bool operator==(const Fields&) const = default;
    };

    // Checks the fields in order (product, transaction, original transaction, price, currency,
    // properties) and throws WelkorError at the first failure.
    WelkorEvent(WelkorEventName name, Fields fields);
    static WelkorEvent custom(std::string_view name, WelkorProperties properties = {});

    const WelkorEventName& name() const { return name_; }
    const Fields& fields() const { return fields_; }
    bool operator==(const WelkorEvent&) const = default;

private:
    WelkorEventName name_;
    Fields fields_;
};

}  // namespace KTWelkorLite
