#include "KTWelkorCrashes/Configuration.hpp"

#include "KTWelkorCrashes/Common.hpp"
#include "KTWelkorLite/Queues.hpp"
#include "KTWelkorLite/Transport.hpp"
#include "dispatch/SerialExecutor.hpp"

namespace KTWelkorCrashes {

const char* WelkorCrashError::what() const noexcept {
    switch (case_) {
        case Case::serverRejected: return "serverRejected";
        case Case::invalidConfiguration: return "invalidConfiguration";
        case Case::persistenceUnavailable: return "persistenceUnavailable";
        case Case::operationInProgress: return "operationInProgress";
        case Case::invalidResponse: return "invalidResponse";
    }
    return "";
}

const char* WelkorCrashNormalizationError::code() const {
    switch (case_) {
        case Case::treeSize: return "tree_size";
        case Case::treeJSON: return "tree_json";
        case Case::callStacks: return "call_stacks";
        case Case::frameLimit: return "frame_limit";
        case Case::binaryUUID: return "binary_uuid";
        case Case::binaryName: return "binary_name";
        case Case::binaryOffset: return "binary_offset";
        case Case::rootFrames: return "root_frames";
        case Case::noRootFrames: return "no_root_frames";
        case Case::threadAttributed: return "thread_attributed";
        case Case::kind: return "kind";
        case Case::payloadSize: return "payload_size";
    }
    return "";
}

WelkorCrashConfiguration WelkorCrashConfiguration::make(
    std::string endpoint, std::string apiKey, std::string bundleIdentifier, std::string noticeVersion,
    std::string keychainService, std::function<std::optional<std::string>()> welkorUserIDProvider, bool requiresWelkorUserID,
    std::optional<KTWelkorLite::WelkorDistributionChannel> distributionChannel, std::shared_ptr<KTWelkorLite::WALog> logger,
    bool useAbbreviatedRoutes) {
    WelkorCrashConfiguration c;
    c.endpoint = std::move(endpoint);
    c.apiKey = std::move(apiKey);
    c.bundleIdentifier = std::move(bundleIdentifier);
    c.noticeVersion = std::move(noticeVersion);
    c.keychainService = std::move(keychainService);
    c.welkorUserIDProvider = std::move(welkorUserIDProvider);
    c.requiresWelkorUserID = requiresWelkorUserID;
    c.distributionChannel = distributionChannel.value_or(KTWelkorLite::detectedDistributionChannel());
    if (logger) {
        std::shared_ptr<dispatch::Executor> delivery =
            std::make_shared<dispatch::SerialExecutor>(KTWelkorLite::queues::crashLog);
        c.log = KTWelkorLite::WelkorLog(std::move(logger), std::move(delivery));
    }
    c.useAbbreviatedRoutes = useAbbreviatedRoutes;
    return c;
}

void WelkorCrashConfiguration::validate() const {
    if (!checkedEndpoint(endpoint)) throw WelkorCrashError::invalidConfiguration();
    if (graphemeCount(apiKey) < 32) throw WelkorCrashError::invalidConfiguration();
    if (keychainService.empty()) throw WelkorCrashError::invalidConfiguration();
    if (!isBundleIdentifier(bundleIdentifier)) throw WelkorCrashError::invalidConfiguration();
    if (!matchesCharacters(noticeVersion, "._-", 1, 128)) throw WelkorCrashError::invalidConfiguration();
}

std::string welkorCrashDropReason(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const WelkorCrashNormalizationError& e) {
        return std::string("normalization.") + e.code();
    } catch (const KTWelkorLite::WelkorTransportError& e) {
        return "processing.url_error=" + std::to_string(e.code());
    } catch (const WelkorCrashError& e) {
        switch (e.kind()) {
            case WelkorCrashError::Case::serverRejected: return "processing.http_status=" + std::to_string(e.status());
            case WelkorCrashError::Case::invalidConfiguration: return "processing.invalid_configuration";
            case WelkorCrashError::Case::persistenceUnavailable: return "processing.persistence_unavailable";
            case WelkorCrashError::Case::operationInProgress: return "processing.operation_in_progress";
            case WelkorCrashError::Case::invalidResponse: return "processing.invalid_response";
        }
    } catch (...) {
    }
    return "processing.unknown";
}

}  // namespace KTWelkorCrashes
