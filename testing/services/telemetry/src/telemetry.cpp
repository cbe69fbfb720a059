#include "orbenvaile/standin/telemetry.hpp"

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace orbenvaile::standin {

using nlohmann::json;

namespace {

// Full and short routes of the service.
const std::map<std::string, std::string> kRoutes = {
    {"/v1/events", "events"},       {"/v1/e", "events"},         {"/v1/data-erasure", "erasure"},
    {"/v1/x", "erasure"},           {"/v1/review-policy", "review"}, {"/v1/r", "review"},
    {"/v1/identity", "identity"},   {"/v1/i", "identity"},       {"/f", "feedback"},
    {"/v1/diagnostics/metrickit/installations", "mk.reg"}, {"/v1/mk/reg", "mk.reg"},
    {"/v1/diagnostics/metrickit/installations/cancel", "mk.off"}, {"/v1/mk/off", "mk.off"},
    {"/v1/diagnostics/metrickit/policy", "mk.cfg"}, {"/v1/mk/cfg", "mk.cfg"},
    {"/v1/diagnostics/metrickit/preference", "mk.opt"}, {"/v1/mk/opt", "mk.opt"},
    {"/v1/diagnostics/metrickit/reports", "mk.up"}, {"/v1/mk/up", "mk.up"},
    {"/v1/diagnostics/metrickit/data", "mk.x"}, {"/v1/mk/x", "mk.x"},
    {"/v1/diagnostics/installations", "dg.reg"}, {"/v1/dg/reg", "dg.reg"},
    {"/v1/diagnostics/installations/cancel", "dg.off"}, {"/v1/dg/off", "dg.off"},
    {"/v1/diagnostics/policy", "dg.cfg"}, {"/v1/dg/cfg", "dg.cfg"},
    {"/v1/diagnostics/consent", "dg.opt"}, {"/v1/dg/opt", "dg.opt"},
    {"/v1/diagnostics/reports", "dg.up"}, {"/v1/dg/up", "dg.up"},
    {"/v1/diagnostics/data", "dg.x"}, {"/v1/dg/x", "dg.x"},
};

// The method each crash and diagnostics route takes.
const std::map<std::string, std::string> kReportRouteMethods = {
    {"reg", "POST"}, {"off", "POST"}, {"cfg", "GET"}, {"opt", "PATCH"}, {"up", "POST"}, {"x", "DELETE"},
};

std::string timestampText(std::chrono::system_clock::time_point at) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis % 1000));
    return text;
}

bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

}  // namespace

std::optional<std::string> TelemetryRequest::header(const std::string& name) const {
    for (const auto& [n, v] : headers)
        if (sameName(n, name)) return v;
    return std::nullopt;
}

TelemetryStandIn::TelemetryStandIn(const ServerCert& tls, std::string apiKey) : apiKey_(std::move(apiKey)) {
    server_ = std::make_unique<httplib::SSLServer>(tls.cert.get(), tls.key.get());
    if (!server_->is_valid()) throw std::runtime_error("telemetry stand-in: server set-up failed");
    server_->set_tcp_nodelay(true);
    server_->set_read_timeout(5);
    server_->set_write_timeout(5);
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Patch(".*", handler);
    server_->Delete(".*", handler);
    const int port = server_->bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("telemetry stand-in: cannot bind to 127.0.0.1");
    port_ = static_cast<std::uint16_t>(port);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TelemetryStandIn::~TelemetryStandIn() {
    server_->stop();
    thread_.join();
}

std::string TelemetryStandIn::baseUrl() const { return "https://127.0.0.1:" + std::to_string(port_); }

void TelemetryStandIn::script(const std::string& method, const std::string& path, int nth, TelemetryScript script) {
    std::lock_guard lock(mutex_);
    scripts_[{method, path, nth}] = std::move(script);
}

std::vector<TelemetryRequest> TelemetryStandIn::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> TelemetryStandIn::acceptedEventIds() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

void TelemetryStandIn::handle(const httplib::Request& req, httplib::Response& res) {
    TelemetryRequest logged{req.method, req.path, {}, req.body, req.target};
    for (const auto& [name, value] : req.headers) logged.headers.emplace_back(name, value);
    std::optional<TelemetryScript> scripted;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(logged);
        const int n = ++counts_[{req.method, req.path}];
        for (int key : {n, 0}) {
            auto it = scripts_.find({req.method, req.path, key});
            if (it != scripts_.end()) {
                scripted = it->second;
                break;
            }
        }
    }
    if (scripted && scripted->delay.count() > 0) std::this_thread::sleep_for(scripted->delay);
    if (scripted && scripted->dropConnection) {
        res.status = 200;
        res.set_content_provider(1000, "application/json", [](std::size_t, std::size_t, httplib::DataSink& sink) {
            sink.write("{\"acc", 5);
            return false;  // the connection closes with the body cut short
        });
        return;
    }
    if (scripted) {
        for (const auto& [name, value] : scripted->headers) res.set_header(name, value);
        if (scripted->status) {
            res.status = *scripted->status;
            if (scripted->body) res.set_content(*scripted->body, "application/json");
            return;
        }
    }

    const auto route = kRoutes.find(req.path);
    if (route == kRoutes.end()) {
        res.status = 404;
        res.set_content(R"({"error":"no such route"})", "application/json");
        return;
    }
    if (req.get_header_value("x-api-key") != apiKey_) {
        res.status = 401;
        res.set_content(R"({"error":"bad api key"})", "application/json");
        return;
    }
    json answer;
    int status = 200;
    {
        std::string text;
        if (answerReportRoute(route->second, req, status, text)) {
            res.status = status;
            res.set_content(scripted && scripted->body ? *scripted->body : text, "application/json");
            return;
        }
    }
    try {
        if (route->second == "events" && req.method == "POST") {
            const auto body = json::parse(req.body);
            const auto& events = body.at("events");
            std::lock_guard lock(mutex_);
            for (const auto& e : events) accepted_.push_back(e.at("event_id").get<std::string>());
            answer = {{"accepted", events.size()}};
        } else if (route->second == "erasure" && req.method == "POST") {
            json::parse(req.body).at("user_id");
            answer = {{"status", "deleted"}};
        } else if (route->second == "review" && req.method == "GET") {
            answer = {{"request_review", false}};
        } else if (route->second == "feedback" && req.method == "POST") {
            const auto id = json::parse(req.body).at("request_id").get<std::string>();
            answer = {{"status", "ok"}, {"feedback", {{"feedback_id", id}}}};
        } else if (route->second == "identity" && req.method == "POST") {
            json::parse(req.body).at("installation_id");
            answer = {{"status", "linked"}};
        } else {
            status = 405;
            answer = {{"error", "method not allowed"}};
        }
    } catch (const json::exception&) {
        status = 400;
        answer = {{"error", "bad body"}};
    }
    res.status = status;
    res.set_content(scripted && scripted->body ? *scripted->body : answer.dump(), "application/json");
}

}  // namespace orbenvaile::standin

namespace orbenvaile::standin {

void TelemetryStandIn::setCrashPreference(bool enabled) {
    std::lock_guard lock(mutex_);
    crashPreference_ = enabled;
}

void TelemetryStandIn::setCrashActivatedAt(std::string timestamp) {
    std::lock_guard lock(mutex_);
    crashActivatedAt_ = std::move(timestamp);
}

void TelemetryStandIn::setDiagnosticsConsent(bool active) {
    std::lock_guard lock(mutex_);
    diagnosticsConsent_ = active;
}

std::vector<std::string> TelemetryStandIn::acceptedCrashReports() const {
    std::lock_guard lock(mutex_);
    return crashReports_;
}

std::vector<std::string> TelemetryStandIn::acceptedDiagnosticReports() const {
    std::lock_guard lock(mutex_);
    return diagnosticReports_;
}

bool TelemetryStandIn::answerReportRoute(const std::string& route, const httplib::Request& req, int& status,
                                         std::string& answer) {
    const auto dot = route.find('.');
    if (dot == std::string::npos) return false;
    const std::string module = route.substr(0, dot);
    const std::string name = route.substr(dot + 1);
    const bool crash = module == "mk";
    const char* revisionKey = crash ? "preference_revision" : "consent_revision";
    if (kReportRouteMethods.at(name) != req.method) {
        status = 405;
        answer = R"({"error":"method not allowed"})";
        return true;
    }
    std::lock_guard lock(mutex_);
    const auto bad = [&](int code, const char* error) {
        status = code;
        answer = json{{"error", error}}.dump();
        return true;
    };
    json body;
    if (!req.body.empty()) {
        body = json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object()) return bad(400, "bad body");
    }
    if (name == "reg" || name == "off") {
        if (!body.contains("secret") || !body["secret"].is_string()) return bad(400, "bad body");
        const std::string key = module + "|" + body["secret"].get<std::string>();
        auto it = installations_.find(key);
        if (it == installations_.end()) {
            if (name == "off") return bad(404, "unknown installation");
            it = installations_.emplace(key, Installation{module + "-installation-" + std::to_string(nextInstallation_++),
                                                          body["secret"].get<std::string>(), 1, ""})
                     .first;
        }
        const char* versionKey = crash ? "notice_version" : "consent_version";
        if (name == "reg" && body.contains(versionKey) && body[versionKey].is_string())
            it->second.version = body[versionKey].get<std::string>();
        if (name == "off") {
            it->second.revision += 1;
            if (crash) crashPreference_ = false;
            else diagnosticsConsent_ = false;
        }
        status = name == "reg" ? 201 : 200;
        answer = json{{"installation_id", it->second.id}, {revisionKey, it->second.revision}}.dump();
        return true;
    }
    // The other routes name their installation in the headers.
    Installation* installation = nullptr;
    for (auto& [key, candidate] : installations_)
        if (key.rfind(module + "|", 0) == 0 && candidate.id == req.get_header_value("x-diagnostic-installation") &&
            candidate.secret == req.get_header_value("x-diagnostic-secret"))
            installation = &candidate;
    if (installation == nullptr) return bad(401, "unknown installation");
    const auto now = std::chrono::system_clock::now();
    status = 200;
    if (name == "cfg") {
        if (crash) {
            json policy = {{"enabled", true},
                           {"build_allowed", true},
                           {"preference_enabled", crashPreference_},
                           {"notice_required", false},
                           {"notice_version", installation->version},
                           {"preference_revision", installation->revision}};
            if (crashPreference_) {
                if (!crashActivatedAt_) crashActivatedAt_ = timestampText(now);
                policy["activated_at"] = *crashActivatedAt_;
            }
            answer = policy.dump();
        } else {
            answer = json{{"enabled", true},
                          {"build_allowed", true},
                          {"consent_active", diagnosticsConsent_},
                          {"consent_required", !diagnosticsConsent_},
                          {"consent_version", installation->version},
                          {"consent_revision", installation->revision}}
                         .dump();
        }
    } else if (name == "opt") {
        if (!body.contains("expected_revision") || body["expected_revision"] != installation->revision)
            return bad(409, "revision_conflict");
        installation->revision += 1;
        if (crash) {
            crashPreference_ = true;
            crashActivatedAt_ = timestampText(now);
        } else {
            diagnosticsConsent_ = true;
            if (body.contains("consent_version") && body["consent_version"].is_string())
                installation->version = body["consent_version"].get<std::string>();
        }
        answer = json{{revisionKey, installation->revision}}.dump();
    } else if (name == "up") {
        if (!body.contains("report_id") || !body["report_id"].is_string()) return bad(400, "bad body");
        if (crash) {
            if (!body.contains("payload_json") || !body["payload_json"].is_string() || !body.contains("digest"))
                return bad(400, "bad body");
            crashReports_.push_back(req.body);
            answer = json{{"report_id", body["report_id"]},
                          {"digest", body["digest"]},
                          {"bytes", body["payload_json"].get<std::string>().size()},
                          {"created_at", timestampText(now)},
                          {"expires_at", timestampText(now + std::chrono::hours(24 * 30))}}
                         .dump();
        } else {
            diagnosticReports_.push_back(req.body);
            answer = json{{"report_id", body["report_id"]}, {"created_at", timestampText(now)}}.dump();
        }
        status = 201;
    } else if (name == "x") {
        answer = crash ? json{{"deleted", true}}.dump() : json::object().dump();
    }
    return true;
}

}  // namespace orbenvaile::standin
