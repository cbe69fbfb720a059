// Feedback: the records a report is made of, their checks, the diagnostic log sanitizer and the
// client that prepares a report and delivers it to the service's "f" route.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "KTWelkorLite/Configuration.hpp"
#include "KTWelkorLite/Event.hpp"
#include "KTWelkorLite/Log.hpp"
#include "KTWelkorLite/Metadata.hpp"
#include "KTWelkorLite/Transport.hpp"

namespace KTWelkorLite {

class WelkorFeedbackError : public std::exception {
public:
    enum class Case {
        invalidAttachment,
        invalidContext,
        rejected,
        invalidText,
        tooManyAttachments,
        attachmentsTooLarge,
        diagnosticsFailed,
        requestTooLarge,
        staleSubmission,
        conflict,
        invalidReceipt,
        retryExhausted,
    };

    static WelkorFeedbackError invalidAttachment(std::string m) { return {Case::invalidAttachment, std::move(m), 0}; }
    static WelkorFeedbackError invalidContext(std::string m) { return {Case::invalidContext, std::move(m), 0}; }
    static WelkorFeedbackError rejected(std::int64_t status) { return {Case::rejected, {}, status}; }
    static WelkorFeedbackError of(Case c) { return {c, {}, 0}; }

    Case kind() const { return case_; }
    const std::string& message() const { return message_; }
    std::int64_t statusCode() const { return status_; }
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }
    bool operator==(const WelkorFeedbackError& o) const {
        return case_ == o.case_ && message_ == o.message_ && status_ == o.status_;
    }

private:
    WelkorFeedbackError(Case c, std::string message, std::int64_t status);
    Case case_;
    std::string message_;
    std::int64_t status_;
    std::string description_;
};

struct WelkorFeedbackAttachment {
    static constexpr std::size_t maximumTotalDecodedBytes = 15'728'640;

    std::string name;
    std::string mimeType;
    std::string data;  // the bytes
    bool operator==(const WelkorFeedbackAttachment&) const = default;

    // Throws WelkorFeedbackError (invalidAttachment, attachmentsTooLarge).
    static WelkorFeedbackAttachment make(std::string name, std::string mimeType, std::string data);
    // A regular file of a known extension; the file system's errors pass as std::filesystem_error.
    static WelkorFeedbackAttachment fromFile(const std::filesystem::path& file);
    // All or nothing, in order, within `remainingBytes`; more than 3 files: tooManyAttachments.
    static std::vector<WelkorFeedbackAttachment> load(const std::vector<std::filesystem::path>& files,
                                                      std::size_t remainingBytes);

    // Lower-case extension -> MIME type, the ten rows.
    static const std::map<std::string, std::string>& mimeTypesByExtension();
    static const std::set<std::string>& allowedMIMETypes();
    static std::optional<std::string> mimeTypeForExtension(std::string_view extension);
    // The extension a file of this MIME type is written with: the table's first for it, else none.
    static std::optional<std::string> preferredExtension(std::string_view mimeType);
};

struct WelkorFeedbackContext {
    std::optional<std::string> deviceModel;
    std::optional<WelkorDistributionChannel> distributionChannel;
    WelkorProperties customFields;
    bool operator==(const WelkorFeedbackContext&) const = default;

    // Throws WelkorFeedbackError::invalidContext with the rule's message.
    static WelkorFeedbackContext make(std::optional<std::string> deviceModel,
                                      std::optional<WelkorDistributionChannel> distributionChannel,
                                      WelkorProperties customFields);
};

struct WelkorFeedbackClientContext {
    std::string platform;
    std::optional<std::string> appVersion;
    std::optional<std::string> buildNumber;
    std::optional<std::string> deviceFamily;
    std::optional<std::string> osVersion;
    std::optional<std::string> sdkVersion;
    std::optional<std::string> deviceModel;
    std::optional<WelkorDistributionChannel> distributionChannel;
    std::optional<WelkorProperties> customFields;
    bool operator==(const WelkorFeedbackClientContext&) const = default;
};

// Made by WelkorFeedbackClient::makeSubmission; host code reads requestID, text and attachments.
struct WelkorFeedbackSubmission {
    std::string requestID;  // lower-case UUID text
    std::string text;
    std::vector<WelkorFeedbackAttachment> attachments;
    std::string bundleID;
    std::string userID;
    std::string installationID;
    std::optional<std::string> identifierForVendor;
    std::optional<std::string> sessionID;
    WelkorFeedbackClientContext context;
    bool operator==(const WelkorFeedbackSubmission&) const = default;
};

struct WelkorFeedbackReceipt {
    std::string feedbackID;
    bool operator==(const WelkorFeedbackReceipt&) const = default;
};

// The request body the client sends for a submission.
std::string encodeFeedbackBody(const WelkorFeedbackSubmission& submission);

struct WelkorDiagnosticSanitizer {
    static constexpr std::size_t kCapBytes = 524'288;
    static constexpr std::size_t kKeptBytes = 524'256;
    static std::string sanitize(std::string_view text);
};

// Waits between retries; a real one sleeps, a test's records.
class WelkorSleeper {
public:
    virtual ~WelkorSleeper() = default;
    virtual void sleep(double seconds) = 0;
};

class ThreadSleeper final : public WelkorSleeper {
public:
    void sleep(double seconds) override;
};

class WelkorFeedbackClient {
public:
    static constexpr std::size_t kMaxBodyBytes = 23'068'672;
    static constexpr std::size_t kMaxTextUnits = 8000;

    struct Fields {
        std::string endpoint;
        std::string apiKey;
        WelkorAppMetadata metadata;
        std::string userID;
        std::string installationID;
        std::optional<WelkorDistributionChannel> distributionChannel;
        std::shared_ptr<WelkorTransport> transport;
        std::function<std::string()> uuid;
        std::function<std::optional<std::string>()> sessionID;
        WelkorDiagnosticLogProvider diagnosticLogProvider;
        std::vector<double> retryDelays;
        WelkorLog log;
        std::shared_ptr<WelkorSleeper> sleeper;
    };

    explicit WelkorFeedbackClient(Fields fields) : f_(std::move(fields)) {}

    // Blocks while the log provider runs. Throws WelkorFeedbackError.
    WelkorFeedbackSubmission makeSubmission(const std::string& text, std::vector<WelkorFeedbackAttachment> attachments,
                                            bool includeDiagnosticLogs,
                                            const std::optional<WelkorFeedbackContext>& context) const;
    // Blocks while it sends and waits. Throws WelkorFeedbackError.
    WelkorFeedbackReceipt send(const WelkorFeedbackSubmission& submission) const;
    void waitBeforeRetry(std::size_t failedIndex) const;

    const Fields& fields() const { return f_; }

private:
    Fields f_;
};

}  // namespace KTWelkorLite
