// The diagnostics module's vocabulary: configuration, error, the records its operations return,
// the day window on local day numbers, and the stored state with its one pending snapshot.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "KTWelkorCrashes/Common.hpp"
#include "KTWelkorLite/Event.hpp"

namespace KTWelkorDiagnostics {

using KTWelkorCrashes::WelkorDate;

class WelkorDiagnosticsError : public std::exception {
public:
    enum class Case { serverRejected, invalidConfiguration, persistenceUnavailable, consentVersionChanged, operationInProgress, invalidResponse };
    static WelkorDiagnosticsError serverRejected(std::int64_t status) { return WelkorDiagnosticsError(Case::serverRejected, status); }
    static WelkorDiagnosticsError invalidConfiguration() { return WelkorDiagnosticsError(Case::invalidConfiguration); }
    static WelkorDiagnosticsError persistenceUnavailable() { return WelkorDiagnosticsError(Case::persistenceUnavailable); }
    static WelkorDiagnosticsError consentVersionChanged() { return WelkorDiagnosticsError(Case::consentVersionChanged); }
    static WelkorDiagnosticsError operationInProgress() { return WelkorDiagnosticsError(Case::operationInProgress); }
    static WelkorDiagnosticsError invalidResponse() { return WelkorDiagnosticsError(Case::invalidResponse); }

    Case kind() const { return case_; }
    std::int64_t status() const { return status_; }
    const char* what() const noexcept override { return "WelkorDiagnosticsError"; }
    bool operator==(const WelkorDiagnosticsError& other) const {
        return case_ == other.case_ && (case_ != Case::serverRejected || status_ == other.status_);
    }

private:
    explicit WelkorDiagnosticsError(Case c, std::int64_t status = 0) : case_(c), status_(status) {}
    Case case_;
    std::int64_t status_;
};

struct WelkorDiagnosticsConfiguration {
    std::string endpoint;
    std::string apiKey;
    std::string bundleIdentifier;
    std::string consentVersion;
    std::string consentText;
    std::string keychainService;
    KTWelkorLite::WelkorDistributionChannel distributionChannel = KTWelkorLite::WelkorDistributionChannel::unknown;
    bool requiresWelkorUserID = false;
    bool useAbbreviatedRoutes = false;

    // Throws invalidConfiguration at the first rule that fails.
    void validate() const;
};

struct WelkorDiagnosticReceipt {
    std::string reportID;
    WelkorDate capturedAt = 0;
    WelkorDate acceptedAt = 0;
    std::optional<std::uint64_t> sourceCheckpoint;
    bool operator==(const WelkorDiagnosticReceipt&) const = default;
};

// UUID texts, either case.
struct WelkorDiagnosticIdentity {
    std::optional<std::string> userID;
    std::optional<std::string> installationID;
    std::optional<std::string> canonicalUserID;
    bool operator==(const WelkorDiagnosticIdentity&) const = default;
};

struct WelkorDiagnosticCaptureResult {
    enum class Kind { uploaded, waitingForIdentity, notEligible, queued };
    Kind kind = Kind::notEligible;
    std::optional<WelkorDiagnosticReceipt> receipt;  // with uploaded
    static WelkorDiagnosticCaptureResult uploaded(WelkorDiagnosticReceipt r) { return {Kind::uploaded, std::move(r)}; }
    static WelkorDiagnosticCaptureResult waitingForIdentity() { return {Kind::waitingForIdentity, std::nullopt}; }
    static WelkorDiagnosticCaptureResult notEligible() { return {Kind::notEligible, std::nullopt}; }
    static WelkorDiagnosticCaptureResult queued() { return {Kind::queued, std::nullopt}; }
    bool operator==(const WelkorDiagnosticCaptureResult&) const = default;
};

struct WelkorDiagnosticsStatus {
    bool consentAccepted = false;
    bool enrolled = false;
    bool hasPendingSnapshot = false;
    bool withdrawalPending = false;
    bool deletionPending = false;
    std::optional<WelkorDate> lastAcceptedAt;
    std::optional<std::string> installationID;
    std::optional<std::uint64_t> sourceCheckpoint;
};

// Whole local days: after `afterDay`, before `beforeDay`, not before `oldestDay`.
struct WelkorDiagnosticDayWindow {
    std::uint64_t afterDay = 0;
    std::uint64_t beforeDay = 0;
    std::uint64_t oldestDay = 0;
    bool contains(std::uint64_t day) const { return afterDay < day && day < beforeDay && day >= oldestDay; }
    bool operator==(const WelkorDiagnosticDayWindow&) const = default;
};

// year * 10000 + month * 100 + day of `date` in the system's time zone.
std::uint64_t localDayNumber(WelkorDate date);
// The day number of the calendar date `days` days before `date` (local time zone).
std::uint64_t localDayNumberDaysBefore(WelkorDate date, int days);

struct WelkorDiagnosticSnapshot {
    std::string reportID;
    std::string text;
    std::string digest;
    std::string category;
    std::string platform;
    std::string appVersion;
    std::string buildNumber;
    std::string sdkVersion;
    WelkorDate capturedAt = 0;
    std::optional<std::uint64_t> sourceCheckpoint;
    std::optional<bool> manual;
    std::optional<std::string> userID;
    std::optional<std::string> installationID;
    std::optional<std::string> canonicalUserID;
    std::optional<KTWelkorLite::WelkorDistributionChannel> distributionChannel;
    bool operator==(const WelkorDiagnosticSnapshot&) const = default;
};

struct WelkorDiagnosticsLocalState {
    std::optional<std::string> installationID;
    bool enrollmentAttempted = false;
    std::int64_t consentRevision = 0;
    std::optional<std::string> consentVersion;
    bool consentAccepted = false;
    bool withdrawalPending = false;
    bool deletionPending = false;
    std::optional<WelkorDiagnosticSnapshot> pending;
    std::optional<WelkorDate> lastAcceptedAt;
    std::int64_t generation = 0;
    std::optional<WelkorDate> nextEligibleAt;
    std::optional<WelkorDate> consentAcceptedAt;
    std::optional<std::uint64_t> sourceCheckpoint;
    std::optional<bool> legacyCheckpointImported;
    std::optional<WelkorDate> automaticRetryAt;
    std::optional<WelkorDate> enrollmentDeniedAt;
    std::optional<std::string> enrollmentDenialKey;
    bool operator==(const WelkorDiagnosticsLocalState&) const = default;
};

std::string encodeState(const WelkorDiagnosticsLocalState& state);
// Throws nlohmann::json::exception when a required key is missing or has the wrong type.
WelkorDiagnosticsLocalState decodeState(const std::string& text);

}  // namespace KTWelkorDiagnostics
