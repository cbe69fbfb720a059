// The component's two error types with their fixed English descriptions, and the small records of
// the data-erasure request.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace KTWelkorLite {

class WelkorError : public std::exception {
public:
    enum class Case {
        invalidConfiguration,
        invalidEventName,
        invalidField,
        invalidProperty,
        notConfigured,
        alreadyConfigured,
        identityResolutionPending,
        staleIdentity,
        persistenceFailed,
    };

    explicit WelkorError(Case c, std::string text = {});
    static WelkorError invalidConfiguration(std::string text) { return WelkorError(Case::invalidConfiguration, std::move(text)); }
    static WelkorError invalidEventName(std::string name) { return WelkorError(Case::invalidEventName, std::move(name)); }
    static WelkorError invalidField(std::string text) { return WelkorError(Case::invalidField, std::move(text)); }
    static WelkorError invalidProperty(std::string text) { return WelkorError(Case::invalidProperty, std::move(text)); }
    static WelkorError notConfigured() { return WelkorError(Case::notConfigured); }
    static WelkorError alreadyConfigured() { return WelkorError(Case::alreadyConfigured); }
    static WelkorError identityResolutionPending() { return WelkorError(Case::identityResolutionPending); }
    static WelkorError staleIdentity() { return WelkorError(Case::staleIdentity); }
    static WelkorError persistenceFailed() { return WelkorError(Case::persistenceFailed); }

    Case kind() const { return case_; }
    // The text the case carries (empty for the cases without one).
    const std::string& text() const { return text_; }
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const WelkorError& other) const { return case_ == other.case_ && text_ == other.text_; }

private:
    Case case_;
    std::string text_;
    std::string description_;
};

class WelkorDataErasureError : public std::exception {
public:
    enum class Case { rejected, invalidReceipt, retryExhausted };

    static WelkorDataErasureError rejected(std::int64_t status) { return WelkorDataErasureError(Case::rejected, status); }
    static WelkorDataErasureError invalidReceipt() { return WelkorDataErasureError(Case::invalidReceipt, 0); }
    static WelkorDataErasureError retryExhausted() { return WelkorDataErasureError(Case::retryExhausted, 0); }

    Case kind() const { return case_; }
    std::int64_t status() const { return status_; }
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }
    bool operator==(const WelkorDataErasureError& other) const {
        return case_ == other.case_ && (case_ != Case::rejected || status_ == other.status_);
    }

private:
    WelkorDataErasureError(Case c, std::int64_t status);
    Case case_;
    std::int64_t status_;
    std::string description_;
};

struct WelkorDataErasureRequest {
    std::string userId;
    std::string installationId;
    std::optional<std::string> identifierForVendor;
    bool operator==(const WelkorDataErasureRequest&) const = default;
};

struct WelkorDataErasureResponse {
    std::string status;
    bool operator==(const WelkorDataErasureResponse&) const = default;
};

struct WelkorDataErasureReceipt {
    bool deleted = false;
    bool operator==(const WelkorDataErasureReceipt&) const = default;
};

// The shared writer's JSON of a request; the reader of a response (throws on a missing "status").
std::string encodeErasureRequest(const WelkorDataErasureRequest& request);
WelkorDataErasureRequest decodeErasureRequest(const std::string& json);
std::string encodeErasureResponse(const WelkorDataErasureResponse& response);
WelkorDataErasureResponse decodeErasureResponse(const std::string& json);

}  // namespace KTWelkorLite
