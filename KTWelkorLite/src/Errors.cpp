#include "KTWelkorLite/Errors.hpp"

#include "KTWelkorLite/Json.hpp"

namespace KTWelkorLite {

namespace {

std::string describe(WelkorError::Case c, const std::string& text) {
    using C = WelkorError::Case;
    switch (c) {
        case C::invalidConfiguration:
        case C::invalidField:
        case C::invalidProperty: return text;
        case C::invalidEventName: return "Invalid or reserved custom event name: " + text;
        case C::notConfigured: return "KTWelkorLite is not configured";
        case C::alreadyConfigured: return "KTWelkorLite is already configured";
        case C::identityResolutionPending: return "Welkor identity is waiting for the initial iCloud synchronization";
        case C::staleIdentity: return "The event was created with a replaced Welkor user identity";
        case C::persistenceFailed: return "KTWelkorLite could not persist the event queue";
    }
    return {};
}

}  // namespace

WelkorError::WelkorError(Case c, std::string text) : case_(c), text_(std::move(text)), description_(describe(case_, text_)) {}

WelkorDataErasureError::WelkorDataErasureError(Case c, std::int64_t status) : case_(c), status_(status) {
    switch (c) {
        case Case::rejected: description_ = "The server rejected data erasure (HTTP " + std::to_string(status) + ")."; break;
        case Case::invalidReceipt: description_ = "The server did not confirm data erasure."; break;
        case Case::retryExhausted: description_ = "Data erasure could not be completed after bounded retries."; break;
    }
}

std::string encodeErasureRequest(const WelkorDataErasureRequest& request) {
    nlohmann::json object = nlohmann::json::object();
    object[snakeCase("userId")] = request.userId;
    object[snakeCase("installationId")] = request.installationId;
    if (request.identifierForVendor) object[snakeCase("identifierForVendor")] = *request.identifierForVendor;
    return writeJson(object);
}

WelkorDataErasureRequest decodeErasureRequest(const std::string& json) {
    const auto object = nlohmann::json::parse(json);
    WelkorDataErasureRequest request;
    request.userId = object.at("user_id").get<std::string>();
    request.installationId = object.at("installation_id").get<std::string>();
    if (auto it = object.find("identifier_for_vendor"); it != object.end()) request.identifierForVendor = it->get<std::string>();
    return request;
}

std::string encodeErasureResponse(const WelkorDataErasureResponse& response) {
    return writeJson(nlohmann::json{{"status", response.status}});
}

WelkorDataErasureResponse decodeErasureResponse(const std::string& json) {
    return {nlohmann::json::parse(json).at("status").get<std::string>()};
}

}  // namespace KTWelkorLite
