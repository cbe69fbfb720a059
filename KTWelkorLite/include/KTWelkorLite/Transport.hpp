// The one HTTP path of the telemetry component: one request, its status, body and back-off hint.
// It never retries, never follows a redirect and keeps no cookies, credentials or cache.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace KTWelkorLite {

struct WelkorHTTPRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The request's own time-out; none takes the transport's 30 s.
    std::optional<double> timeoutSeconds;
};

struct WelkorHTTPResponse {
    std::int64_t statusCode = 0;
    std::string data;
    std::optional<double> retryAfterSeconds;
    bool operator==(const WelkorHTTPResponse&) const = default;
};

// No HTTP answer: connecting, TLS, time-out, a dropped connection. `code` is the HTTP library's
// own error number.
class WelkorTransportError : public std::runtime_error {
public:
    WelkorTransportError(int code, const std::string& text) : std::runtime_error(text), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

class WelkorTransport {
public:
    virtual ~WelkorTransport() = default;
    // Blocks the calling thread; safe to call from several threads at once. Throws
    // WelkorTransportError when no HTTP answer came.
    virtual WelkorHTTPResponse send(const WelkorHTTPRequest& request) = 0;
};

// The "Retry-After" rule: whole seconds with an optional sign, surrounding spaces trimmed; below 1,
// unreadable or missing gives none; at most 300.
std::optional<double> parseRetryAfter(std::optional<std::string_view> header);

// What a session of the libcurl transport does; a session given by a caller is used as it is.
struct WelkorHTTPSession {
    // PEM of the authorities to trust instead of the system's; empty keeps the system's.
    std::string trustedCaPem;
    double defaultTimeoutSeconds = 30;
    bool followRedirects = false;
    bool cookieEngine = false;
};

class CurlWelkorTransport final : public WelkorTransport {
public:
    // No session: the standard one (30 s, no redirects followed, no cookie engine, system trust).
    explicit CurlWelkorTransport(std::optional<WelkorHTTPSession> session = std::nullopt);
    ~CurlWelkorTransport() override;
    WelkorHTTPResponse send(const WelkorHTTPRequest& request) override;
    const WelkorHTTPSession& session() const { return session_; }

private:
    WelkorHTTPSession session_;
};

}  // namespace KTWelkorLite
