#include "orbenvaile/standin/telemetry.hpp"

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace orbenvaile::standin {

using nlohmann::json;

namespace {

// Full and short routes of the service.
const std::map<std::string, std::string> kRoutes = {
    {"/v1/events", "events"},       {"/v1/e", "events"},         {"/v1/data-erasure", "erasure"},
    {"/v1/x", "erasure"},           {"/v1/review-policy", "review"}, {"/v1/r", "review"},
    {"/v1/identity", "identity"},   {"/v1/i", "identity"},       {"/f", "feedback"},
};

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
