// A stand-in for the telemetry service, for tests only: HTTPS on 127.0.0.1 at a port of the
// system's choosing, the routes "v1/events", "v1/data-erasure", "v1/review-policy" and
// "v1/identity" and the feedback route "f", and the six crash-report routes under
// "v1/diagnostics/metrickit/" and the six diagnostics routes under "v1/diagnostics/", each under
// its full and short name; a wrong "x-api-key" answered 401, an unknown installation on an
// installation route 401, answers scripted per (method, path, n-th request), and every request
// logged with headers and body.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "orbenvaile/standin/test_ca.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace orbenvaile::standin {

struct TelemetryScript {
    std::optional<int> status;  // none: the route's own answer
    std::vector<std::pair<std::string, std::string>> headers;  // Retry-After, Set-Cookie, Location, ...
    std::optional<std::string> body;
    std::chrono::milliseconds delay{0};
    bool dropConnection = false;  // head and part of the body, then the connection closes
};

struct TelemetryRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string target;  // the path with its query, as sent
    std::optional<std::string> header(const std::string& name) const;
};

class TelemetryStandIn {
public:
    TelemetryStandIn(const ServerCert& tls, std::string apiKey);
    ~TelemetryStandIn();
    TelemetryStandIn(const TelemetryStandIn&) = delete;
    TelemetryStandIn& operator=(const TelemetryStandIn&) = delete;

    // "https://127.0.0.1:<port>"
    std::string baseUrl() const;
    // The nth request (1-based; 0 = every one) with this method and path ("/v1/e") follows `script`.
    void script(const std::string& method, const std::string& path, int nth, TelemetryScript script);
    std::vector<TelemetryRequest> requests() const;
    // Events accepted so far, in order of arrival.
    std::vector<std::string> acceptedEventIds() const;

    // The crash and diagnostics services' view of the installations they enrolled: whether the
    // stored preference (crash) or consent (diagnostics) is on, and since when collection is
    // activated ("activated_at"; a fixed text, or the time the preference was switched on).
    void setCrashPreference(bool enabled);
    void setCrashActivatedAt(std::string timestamp);
    void setDiagnosticsConsent(bool active);
    // Report bodies accepted so far, in order of arrival.
    std::vector<std::string> acceptedCrashReports() const;
    std::vector<std::string> acceptedDiagnosticReports() const;

private:
    void handle(const httplib::Request& req, httplib::Response& res);
    // The crash and diagnostics routes; false when `route` is neither.
    bool answerReportRoute(const std::string& route, const httplib::Request& req, int& status, std::string& answer);

    struct Installation {
        std::string id;
        std::string secret;
        std::int64_t revision = 1;
        std::string version;  // the notice or consent version it enrolled with
    };

    std::string apiKey_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::tuple<std::string, std::string, int>, TelemetryScript> scripts_;
    std::map<std::pair<std::string, std::string>, int> counts_;
    std::vector<TelemetryRequest> requests_;
    std::vector<std::string> accepted_;
    std::map<std::string, Installation> installations_;  // by module ("mk", "dg") and secret
    bool crashPreference_ = true;
    std::optional<std::string> crashActivatedAt_;
    bool diagnosticsConsent_ = false;
    std::vector<std::string> crashReports_;
    std::vector<std::string> diagnosticReports_;
    int nextInstallation_ = 1;
};

}  // namespace orbenvaile::standin
