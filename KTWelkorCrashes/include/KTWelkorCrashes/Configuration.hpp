// What crosses the crash module's surface: the configuration and its validation, the status
// snapshot, the module's error and the drop-reason codes it records.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "KTWelkorLite/Event.hpp"
#include "KTWelkorLite/Log.hpp"

namespace KTWelkorCrashes {

class WelkorCrashError : public std::exception {
public:
    enum class Case { serverRejected, invalidConfiguration, persistenceUnavailable, operationInProgress, invalidResponse };

    static WelkorCrashError serverRejected(std::int64_t status) { return WelkorCrashError(Case::serverRejected, status); }
    static WelkorCrashError invalidConfiguration() { return WelkorCrashError(Case::invalidConfiguration); }
    static WelkorCrashError persistenceUnavailable() { return WelkorCrashError(Case::persistenceUnavailable); }
    static WelkorCrashError operationInProgress() { return WelkorCrashError(Case::operationInProgress); }
    static WelkorCrashError invalidResponse() { return WelkorCrashError(Case::invalidResponse); }

    Case kind() const { return case_; }
    std::int64_t status() const { return status_; }
    const char* what() const noexcept override;
    bool operator==(const WelkorCrashError& other) const {
        return case_ == other.case_ && (case_ != Case::serverRejected || status_ == other.status_);
    }

private:
    explicit WelkorCrashError(Case c, std::int64_t status = 0) : case_(c), status_(status) {}
    Case case_;
    std::int64_t status_;
};

// A system payload that could not become a report; `code()` is "tree_size", "frame_limit", ...
class WelkorCrashNormalizationError : public std::exception {
public:
    enum class Case {
        treeSize, treeJSON, callStacks, frameLimit, binaryUUID, binaryName, binaryOffset,
        rootFrames, noRootFrames, threadAttributed, kind, payloadSize,
    };
    explicit WelkorCrashNormalizationError(Case c) : case_(c) {}
    Case kind() const { return case_; }
    const char* code() const;
    const char* what() const noexcept override { return code(); }
    bool operator==(const WelkorCrashNormalizationError& other) const { return case_ == other.case_; }

private:
    Case case_;
};

struct WelkorCrashConfiguration {
    std::string endpoint;
    std::string apiKey;
    std::string bundleIdentifier;
    std::string noticeVersion;
    std::string keychainService;
    KTWelkorLite::WelkorDistributionChannel distributionChannel = KTWelkorLite::WelkorDistributionChannel::unknown;
    // The telemetry user id as text; called on the actor.
    std::function<std::optional<std::string>()> welkorUserIDProvider;
    bool requiresWelkorUserID = false;
    bool useAbbreviatedRoutes = false;
    KTWelkorLite::WelkorLog log;

    // No channel: the detected one. No sink: a log that drops every line.
    static WelkorCrashConfiguration make(std::string endpoint, std::string apiKey, std::string bundleIdentifier,
                                         std::string noticeVersion, std::string keychainService,
                                         std::function<std::optional<std::string>()> welkorUserIDProvider,
                                         bool requiresWelkorUserID,
                                         std::optional<KTWelkorLite::WelkorDistributionChannel> distributionChannel,
                                         std::shared_ptr<KTWelkorLite::WALog> logger, bool useAbbreviatedRoutes);

    // Throws WelkorCrashError::invalidConfiguration at the first rule that fails.
    void validate() const;
};

struct WelkorCrashStatus {
    bool crashEnabled = false;
    bool active = false;
    bool enrolled = false;
    std::int64_t pendingReports = 0;
    bool withdrawalPending = false;
    bool deletionPending = false;
    std::optional<std::string> installationID;
    std::int64_t droppedReports = 0;
    std::optional<std::string> lastDropReason;
};

// The drop-reason code of an error met while a payload was processed.
std::string welkorCrashDropReason(std::exception_ptr error);

}  // namespace KTWelkorCrashes
