#include "KTWelkorLite/Feedback.hpp"

#include <unicode/utf8.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "KTWelkorLite/Json.hpp"
#include "KTWelkorLite/Text.hpp"

namespace KTWelkorLite {

namespace {

using Case = WelkorFeedbackError::Case;

const char* const kNameMessage =
    "Attachment names must be 1...120 UTF-16 code units without path separators or control characters";

std::string describe(Case c, const std::string& message, std::int64_t status) {
    switch (c) {
        case Case::invalidAttachment:
        case Case::invalidContext: return message;
        case Case::rejected: return "The server rejected feedback (HTTP " + std::to_string(status) + ").";
        case Case::invalidText: return "Feedback must contain 1...8000 UTF-16 code units.";
        case Case::tooManyAttachments: return "Feedback supports at most 3 attachments, including diagnostics.";
        case Case::attachmentsTooLarge: return "Attachments exceed the 15 MiB decoded limit.";
        case Case::diagnosticsFailed: return "Diagnostic logs could not be prepared.";
        case Case::requestTooLarge: return "The encoded feedback request exceeds 22 MiB.";
        case Case::staleSubmission:
            return "This feedback was prepared before the current data identity was established. Create a new submission.";
        case Case::conflict: return "This request ID is already associated with different feedback.";
        case Case::invalidReceipt: return "The server did not return a matching feedback receipt.";
        case Case::retryExhausted: return "Feedback could not be delivered after bounded retries.";
    }
    return {};
}

bool nameIsValid(const std::string& name) {
    const auto units = utf16Length(name);
    if (units == 0 || units > 120) return false;
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    return true;
}


std::size_t totalBytes(const std::vector<WelkorFeedbackAttachment>& attachments) {
    std::size_t sum = 0;
    for (const auto& a : attachments) {
        sum += a.data.size();
        if (sum < a.data.size()) return SIZE_MAX;  // saturate
    }
    return sum;
}

nlohmann::json contextJson(const WelkorFeedbackClientContext& c) {
    nlohmann::json o = nlohmann::json::object();
    o["platform"] = c.platform;
    if (c.appVersion) o["app_version"] = *c.appVersion;
    if (c.buildNumber) o["build_number"] = *c.buildNumber;
    if (c.deviceFamily) o["device_family"] = *c.deviceFamily;
    if (c.osVersion) o["os_version"] = *c.osVersion;
    if (c.sdkVersion) o["sdk_version"] = *c.sdkVersion;
    if (c.deviceModel) o["device_model"] = *c.deviceModel;
    if (c.distributionChannel) o["distribution_channel"] = std::string(rawValue(*c.distributionChannel));
    if (c.customFields) {
        nlohmann::json fields = nlohmann::json::object();
        for (const auto& [name, value] : *c.customFields) fields[name] = propertyToJson(value);
        o["custom_fields"] = std::move(fields);
    }
    return o;
}

// A receipt whose "status" is "ok" and whose feedback id is the request id, in any case.
bool matchingReceipt(const std::string& body, const std::string& requestID) {
    try {
        const auto answer = nlohmann::json::parse(body);
        const auto& status = answer.at("status");
        const auto& id = answer.at("feedback").at("feedback_id");
        return status.is_string() && status.get<std::string>() == "ok" && id.is_string() &&
               asciiLower(id.get<std::string>()) == asciiLower(requestID);
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

// The file's properties; a file that cannot be looked at is the file system's error.
std::filesystem::file_status fileStatus(const std::filesystem::path& file) {
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    if (error || status.type() == std::filesystem::file_type::not_found)
        throw std::filesystem::filesystem_error("cannot read the attachment's properties", file,
                                                error ? error : std::make_error_code(std::errc::no_such_file_or_directory));
    return status;
}

}  // namespace

WelkorFeedbackError::WelkorFeedbackError(Case c, std::string message, std::int64_t status)
    : case_(c), message_(std::move(message)), status_(status), description_(describe(c, message_, status)) {}

// ---- attachments ---------------------------------------------------------------------------

const std::map<std::string, std::string>& WelkorFeedbackAttachment::mimeTypesByExtension() {
    static const std::map<std::string, std::string> table = {
        {"png", "image/png"},       {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"heic", "image/heic"},
        {"heif", "image/heif"},     {"pdf", "application/pdf"}, {"txt", "text/plain"}, {"log", "text/plain"},
        {"html", "text/html"},      {"htm", "text/html"},
    };
    return table;
}

const std::set<std::string>& WelkorFeedbackAttachment::allowedMIMETypes() {
    static const std::set<std::string> types = [] {
        std::set<std::string> out;
        for (const auto& [extension, type] : mimeTypesByExtension()) out.insert(type);
        return out;
    }();
    return types;
}

std::optional<std::string> WelkorFeedbackAttachment::mimeTypeForExtension(std::string_view extension) {
    const auto& table = mimeTypesByExtension();
    const auto it = table.find(asciiLower(extension));
    if (it == table.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> WelkorFeedbackAttachment::preferredExtension(std::string_view mimeType) {
    // The table's first row for each type, as the system names its preferred extension.
    static const std::map<std::string, std::string, std::less<>> preferred = {
        {"image/png", "png"},  {"image/jpeg", "jpg"}, {"image/heic", "heic"}, {"image/heif", "heif"},
        {"application/pdf", "pdf"}, {"text/plain", "txt"}, {"text/html", "html"},
    };
    const auto it = preferred.find(mimeType);
    if (it == preferred.end()) return std::nullopt;
    return it->second;
}

WelkorFeedbackAttachment WelkorFeedbackAttachment::make(std::string name, std::string mimeType, std::string data) {
    if (!nameIsValid(name)) throw WelkorFeedbackError::invalidAttachment(kNameMessage);
    if (data.empty()) throw WelkorFeedbackError::invalidAttachment("Attachments must not be empty");
    if (!allowedMIMETypes().count(mimeType))
        throw WelkorFeedbackError::invalidAttachment("Unsupported attachment type: " + mimeType);
    if (data.size() > maximumTotalDecodedBytes) throw WelkorFeedbackError::of(Case::attachmentsTooLarge);
    return {std::move(name), std::move(mimeType), std::move(data)};
}

WelkorFeedbackAttachment WelkorFeedbackAttachment::fromFile(const std::filesystem::path& file) {
    const auto status = fileStatus(file);
    if (!std::filesystem::is_regular_file(status)) throw WelkorFeedbackError::of(Case::attachmentsTooLarge);
    const auto size = std::filesystem::file_size(file);
    if (size > maximumTotalDecodedBytes) throw WelkorFeedbackError::of(Case::attachmentsTooLarge);
    auto extension = file.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    const auto type = mimeTypeForExtension(extension);
    if (!type) throw WelkorFeedbackError::invalidAttachment("Unsupported attachment extension");
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::filesystem::filesystem_error("cannot read the attachment", file,
                                                std::make_error_code(std::errc::permission_denied));
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw std::filesystem::filesystem_error("cannot read the attachment", file, std::make_error_code(std::errc::io_error));
    return make(file.filename().string(), *type, std::move(data));
}

std::vector<WelkorFeedbackAttachment> WelkorFeedbackAttachment::load(const std::vector<std::filesystem::path>& files,
                                                                     std::size_t remainingBytes) {
    if (files.size() > 3) throw WelkorFeedbackError::of(Case::tooManyAttachments);
    std::vector<WelkorFeedbackAttachment> out;
    std::size_t budget = remainingBytes;
    for (const auto& file : files) {
        const auto status = fileStatus(file);
        if (!std::filesystem::is_regular_file(status) || std::filesystem::file_size(file) > budget)
            throw WelkorFeedbackError::of(Case::attachmentsTooLarge);
        auto attachment = fromFile(file);
        if (attachment.data.size() > budget) throw WelkorFeedbackError::of(Case::attachmentsTooLarge);
        budget -= attachment.data.size();
        out.push_back(std::move(attachment));
    }
    return out;
}

// ---- context -------------------------------------------------------------------------------

WelkorFeedbackContext WelkorFeedbackContext::make(std::optional<std::string> deviceModel,
                                                  std::optional<WelkorDistributionChannel> distributionChannel,
                                                  WelkorProperties customFields) {
    if (deviceModel && (deviceModel->empty() || utf16Length(*deviceModel) > 50))
        throw WelkorFeedbackError::invalidContext("Device model must be 1...50 UTF-16 code units");
    if (customFields.size() > 20) throw WelkorFeedbackError::invalidContext("Feedback supports at most 20 custom fields");
    static const std::regex namePattern("^[A-Za-z][A-Za-z0-9_]{0,39}$");
    for (const auto& [name, value] : customFields) {
        if (!std::regex_match(name, namePattern)) throw WelkorFeedbackError::invalidContext("Invalid custom field name");
        if (const auto* text = std::get_if<std::string>(&value); text && utf16Length(*text) > 200)
            throw WelkorFeedbackError::invalidContext("Custom field strings must not exceed 200 UTF-16 code units");
        if (const auto* number = std::get_if<double>(&value); number && !std::isfinite(*number))
            throw WelkorFeedbackError::invalidContext("Custom field numbers must be finite");
    }
    return {std::move(deviceModel), distributionChannel, std::move(customFields)};
}

// ---- wire ----------------------------------------------------------------------------------

std::string encodeFeedbackBody(const WelkorFeedbackSubmission& s) {
    nlohmann::json body = nlohmann::json::object();
    nlohmann::json attachments = nlohmann::json::array();
    for (const auto& a : s.attachments)
        attachments.push_back({{"data_base64", base64Encode(a.data)}, {"name", a.name}, {"type", a.mimeType}});
    body["attachments"] = std::move(attachments);
    body["bundle_id"] = s.bundleID;
    body["client_context"] = contextJson(s.context);
    if (s.identifierForVendor) body["identifier_for_vendor"] = *s.identifierForVendor;
    body["installation_id"] = s.installationID;
    body["request_id"] = asciiLower(s.requestID);
    body["session_id"] = s.sessionID ? nlohmann::json(*s.sessionID) : nlohmann::json(nullptr);
    body["text"] = s.text;
    body["user_id"] = s.userID;
    return writeJson(body);
}

// ---- client --------------------------------------------------------------------------------

void ThreadSleeper::sleep(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

WelkorFeedbackSubmission WelkorFeedbackClient::makeSubmission(const std::string& text,
                                                              std::vector<WelkorFeedbackAttachment> attachments,
                                                              bool includeDiagnosticLogs,
                                                              const std::optional<WelkorFeedbackContext>& context) const {
    if (trimmedText(text).empty() || utf16Length(text) > kMaxTextUnits) throw WelkorFeedbackError::of(Case::invalidText);
    if (includeDiagnosticLogs && f_.diagnosticLogProvider) {
        std::optional<std::string> log;
        try {
            log = f_.diagnosticLogProvider();
        } catch (...) {
            throw WelkorFeedbackError::of(Case::diagnosticsFailed);
        }
        if (log && !log->empty()) {
            auto clean = WelkorDiagnosticSanitizer::sanitize(*log);
            if (!clean.empty())
                attachments.push_back(WelkorFeedbackAttachment::make("diagnostics.txt", "text/plain", std::move(clean)));
        }
    }
    if (attachments.size() > 3) throw WelkorFeedbackError::of(Case::tooManyAttachments);
    if (totalBytes(attachments) > WelkorFeedbackAttachment::maximumTotalDecodedBytes)
        throw WelkorFeedbackError::of(Case::attachmentsTooLarge);

    WelkorFeedbackSubmission s;
    s.requestID = asciiLower(f_.uuid());
    s.text = text;
    s.attachments = std::move(attachments);
    s.bundleID = f_.metadata.bundleID;
    s.userID = f_.userID;
    s.installationID = f_.installationID;
    s.identifierForVendor = f_.metadata.identifierForVendor;
    if (f_.sessionID) {
        if (auto id = f_.sessionID(); id && isWelkorUUIDv4(*id)) s.sessionID = asciiLower(*id);
    }
    auto& c = s.context;
    c.platform = f_.metadata.platform;
    c.appVersion = f_.metadata.appVersion;
    c.buildNumber = f_.metadata.buildNumber;
    c.deviceFamily = f_.metadata.deviceFamily;
    c.osVersion = f_.metadata.osVersion;
    c.sdkVersion = f_.metadata.sdkVersion;
    c.distributionChannel = f_.distributionChannel;
    if (context) {
        c.deviceModel = context->deviceModel;
        if (context->distributionChannel) c.distributionChannel = context->distributionChannel;
        if (!context->customFields.empty()) c.customFields = context->customFields;
    }
    return s;
}

void WelkorFeedbackClient::waitBeforeRetry(std::size_t failedIndex) const {
    f_.log.verbose([] { return std::string("Feedback retry scheduled"); });
    if (failedIndex >= f_.retryDelays.size()) return;
    const double delay = f_.retryDelays[failedIndex];
    if (!(delay > 0) || !std::isfinite(delay)) return;
    if (f_.sleeper) f_.sleeper->sleep(delay);
}

WelkorFeedbackReceipt WelkorFeedbackClient::send(const WelkorFeedbackSubmission& s) const {
    if (s.bundleID != f_.metadata.bundleID || s.userID != f_.userID || s.installationID != f_.installationID ||
        s.identifierForVendor != f_.metadata.identifierForVendor)
        throw WelkorFeedbackError::of(Case::staleSubmission);
    WelkorHTTPRequest request;
    request.body = encodeFeedbackBody(s);
    if (request.body.size() > kMaxBodyBytes) throw WelkorFeedbackError::of(Case::requestTooLarge);
    request.method = "POST";
    request.url = endpointURL(f_.endpoint, "f");
    request.timeoutSeconds = 60;
    request.headers = {{"Content-Type", "application/json"}, {"x-api-key", f_.apiKey}};

    const auto failed = [&] { f_.log.error([] { return std::string("Feedback delivery failed"); }); };
    const std::size_t last = f_.retryDelays.size();
    for (std::size_t index = 0;; ++index) {
        f_.log.verbose([index] { return "Sending feedback; attempt=" + std::to_string(index + 1); });
        WelkorHTTPResponse response;
        try {
            response = f_.transport->send(request);
        } catch (const WelkorFeedbackError&) {
            failed();
            throw;
        } catch (const std::exception&) {
            f_.log.error([] { return std::string("Feedback transport failed"); });
            if (index >= last) throw WelkorFeedbackError::of(Case::retryExhausted);
            waitBeforeRetry(index);
            continue;
        }
        const auto status = response.statusCode;
        if (status == 200 || status == 201) {
            if (matchingReceipt(response.data, s.requestID)) {
                f_.log.info([] { return std::string("Feedback accepted"); });
                return {s.requestID};
            }
            if (index >= last) {
                failed();
                throw WelkorFeedbackError::of(Case::invalidReceipt);
            }
        } else if (status == 409) {
            failed();
            throw WelkorFeedbackError::of(Case::conflict);
        } else if (status == 429 || (status >= 500 && status <= 599)) {
            if (index >= last) {
                failed();
                throw WelkorFeedbackError::of(Case::retryExhausted);
            }
        } else {
            failed();
            throw WelkorFeedbackError::rejected(status);
        }
        waitBeforeRetry(index);
    }
}

}  // namespace KTWelkorLite
