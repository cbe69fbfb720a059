// What the host application configures the facade with, and the checks every configure call
// applies to it first.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "KTWelkorLite/Event.hpp"
#include "KTWelkorLite/Log.hpp"
#include "dispatch/Async.hpp"

namespace KTWelkorLite {

// The host's own source of the user id; it may fail (throw) or know none.
class WelkorUUIDResolver {
public:
    virtual ~WelkorUUIDResolver() = default;
    virtual dispatch::Async<std::optional<std::string>> resolveUUID() = 0;
};

// Yields the diagnostic log that feedback may attach, or none; may throw; called on any thread.
using WelkorDiagnosticLogProvider = std::function<std::optional<std::string>()>;

struct WelkorConfiguration {
    std::string endpoint;  // the service root
    std::string apiKey;
    WelkorEnvironment environment = WelkorEnvironment::production;
    std::optional<WelkorDistributionChannel> distributionChannel;
    std::string keychainService;
    std::shared_ptr<WALog> logger;
    WelkorDiagnosticLogProvider diagnosticLogProvider;  // empty: none
    std::shared_ptr<WelkorUUIDResolver> uuidResolver;
    double uuidResolverTimeout = 0;  // seconds
    std::optional<std::string> bundleIdentifier;
    bool identityFieldsEnabled = false;
    bool useAbbreviatedRoutes = false;
};

// Throws WelkorError::invalidConfiguration with the message of the first rule that fails.
void validateConfiguration(const WelkorConfiguration& configuration);

// Text with white space and line breaks trimmed from both ends.
std::string trimmedText(std::string_view text);

// The service root joined with a route: exactly one "/" between them.
std::string endpointURL(const std::string& root, const std::string& route);

// Percent-encodes everything but letters, digits and "-._~", for one query value.
std::string percentEncodeQueryValue(std::string_view text);

}  // namespace KTWelkorLite
