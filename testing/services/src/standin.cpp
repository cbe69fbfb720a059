#include "orbenvaile/standin/standin.hpp"

#include <httplib.h>

#include <ctime>
#include <stdexcept>

#include "standin_internal.hpp"

namespace orbenvaile::standin {

using nlohmann::json;

namespace {

// httplib hands every accepted connection to its task queue: counting enqueues counts connections.
class CountingPool : public httplib::ThreadPool {
public:
    CountingPool(std::size_t threads, std::atomic<std::size_t>& count) : ThreadPool(threads), count_(count) {}
    void enqueue(std::function<void()> fn) override {
        ++count_;
        ThreadPool::enqueue(std::move(fn));
    }

private:
    std::atomic<std::size_t>& count_;
};

}  // namespace

std::string percent_decode(std::string_view text, bool plus_is_space) {
    const auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else if (plus_is_space && text[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::map<std::string, std::string> form_decode(std::string_view body) {
    std::map<std::string, std::string> out;
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string_view::npos) end = body.size();
        const std::string_view piece = body.substr(start, end - start);
        if (!piece.empty()) {
            const std::size_t eq = piece.find('=');
            const std::string key(percent_decode(piece.substr(0, eq), true));
            out[key] = eq == std::string_view::npos ? std::string() : percent_decode(piece.substr(eq + 1), true);
        }
        start = end + 1;
    }
    return out;
}

json error_json(int code, const std::string& message, const std::string& status) {
    return json{{"error", json{{"code", code}, {"message", message}, {"status", status}}}};
}

void reply(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json; charset=UTF-8");
}

std::string rfc3339_us(std::int64_t us) {
    const std::time_t secs = static_cast<std::time_t>(us / 1'000'000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(us % 1'000'000));
    return buf;
}

Fault Fault::answer(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers) {
    Fault f;
    f.kind = Kind::Answer;
    f.status = status;
    f.body = std::move(body);
    f.headers = std::move(headers);
    return f;
}

Fault Fault::drop() {
    Fault f;
    f.kind = Kind::Drop;
    return f;
}

Fault Fault::held_by(std::function<void()> gate) {
    Fault f;
    f.kind = Kind::Gate;
    f.gate = std::move(gate);
    return f;
}

Fault Fault::after(std::chrono::milliseconds delay) {
    Fault f;
    f.kind = Kind::Delay;
    f.delay = delay;
    return f;
}

std::optional<std::string> LoggedRequest::header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
        const httplib::detail::ci less;
        if (!less(n, name) && !less(name, n)) return v;
    }
    return std::nullopt;
}

StandIn::StandIn(Options options)
    : options_(std::move(options)), connections_(std::make_shared<std::atomic<std::size_t>>(0)) {
    if (options_.tls) {
        server_ = std::make_unique<httplib::SSLServer>(options_.tls->cert.get(), options_.tls->key.get());
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    if (!server_->is_valid()) throw std::runtime_error("stand-in: server set-up failed");
    server_->new_task_queue = [count = connections_] { return new CountingPool(16, *count); };
    // The head and the body go out as separate writes: without this, Nagle holds the body back
    // for the client's delayed acknowledgement on every reused connection.
    server_->set_tcp_nodelay(true);
    server_->set_keep_alive_max_count(1'000'000);
    server_->set_keep_alive_timeout(5);
    server_->set_read_timeout(5);
    server_->set_write_timeout(5);
    server_->set_payload_max_length(64u << 20);
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Patch(".*", handler);
    server_->Delete(".*", handler);
    server_->Put(".*", handler);
    int port = options_.port;
    if (port == 0) {
        port = server_->bind_to_any_port("127.0.0.1");
    } else if (!server_->bind_to_port("127.0.0.1", port)) {
        port = -1;
    }
    if (port <= 0) throw std::runtime_error("stand-in: cannot bind to 127.0.0.1");
    port_ = static_cast<std::uint16_t>(port);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

StandIn::~StandIn() {
    server_->stop();
    thread_.join();
}

std::string StandIn::base_url() const {
    return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string StandIn::documents_prefix() const {
    return "/v1/projects/" + options_.project_id + "/databases/(default)/documents";
}

nlohmann::json StandIn::backend_settings() const {
    const std::string base = base_url();
    return {{"ProjectID", options_.project_id},
            {"ProjectNumber", options_.project_number},
            {"FirebaseAPIKey", options_.api_key},
            {"Endpoints",
             {{"IdentityToolkit", base},
              {"SecureToken", base},
              {"Firestore", base},
              {"GoogleAuthorization", base + "/auth"},
              {"GoogleToken", base + "/token"},
              {"TokenKeys", key_set_url()}}}};
}

void StandIn::set_clock(std::function<std::int64_t()> now_ms) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(now_ms);
}

std::int64_t StandIn::now_ms() const {
    std::function<std::int64_t()> clock;
    {
        std::lock_guard lock(mutex_);
        clock = clock_;
    }
    if (clock) return clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void StandIn::add_fault(const std::string& method, const std::string& path, int nth, Fault fault) {
    std::lock_guard lock(mutex_);
    rules_.push_back(Rule{method, path, nth, std::move(fault)});
}

void StandIn::clear_faults() {
    std::lock_guard lock(mutex_);
    rules_.clear();
}

std::vector<LoggedRequest> StandIn::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::size_t StandIn::count(const std::string& method, const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& r : log_) n += (r.method == method && r.path == path) ? 1 : 0;
    return n;
}

void StandIn::clear_log() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

bool StandIn::apply_fault(const LoggedRequest& logged, httplib::Response& res) {
    std::optional<Fault> fault;
    {
        std::lock_guard lock(mutex_);
        const int n = ++seen_[{logged.method, logged.path}];
        for (auto it = rules_.begin(); it != rules_.end(); ++it) {
            if (it->method != logged.method || it->path != logged.path) continue;
            if (it->nth != 0 && it->nth != n) continue;
            fault = it->fault;
            if (it->nth != 0) rules_.erase(it);
            break;
        }
    }
    if (!fault) return false;
    switch (fault->kind) {
        case Fault::Kind::Delay:
            std::this_thread::sleep_for(fault->delay);
            return false;
        case Fault::Kind::Gate:
            if (fault->gate) fault->gate();
            return false;
        case Fault::Kind::Answer:
            res.status = fault->status;
            for (const auto& [name, value] : fault->headers) res.set_header(name, value);
            res.set_content(fault->body, "application/json; charset=UTF-8");
            return true;
        case Fault::Kind::Drop:
            res.status = 200;
            res.set_content_provider(1000, "application/json", [](std::size_t, std::size_t, httplib::DataSink& sink) {
                sink.write("{\"partial", 9);
                return false;  // the connection closes with the body cut short
            });
            return true;
    }
    return false;
}

void StandIn::handle(const httplib::Request& req, httplib::Response& res) {
    LoggedRequest logged;
    logged.method = req.method;
    logged.target = req.target;
    logged.path = req.target.substr(0, req.target.find('?'));
    for (const auto& [name, value] : req.headers) logged.headers.emplace_back(name, value);
    logged.body = req.body;
    {
        std::lock_guard lock(mutex_);
        log_.push_back(logged);
    }
    if (apply_fault(logged, res)) return;

    const std::string& path = logged.path;
    if (path == "/v1/accounts:signInWithIdp" && req.method == "POST") return handle_sign_in(req, res);
    if (path == "/v1/token" && req.method == "POST") return handle_token(req, res);
    if (path == "/keys" && req.method == "GET") return handle_keys(res);
    if (path == "/token" && req.method == "POST") return handle_oauth_token(req, res);
    if (path == "/auth" && req.method == "GET") return handle_oauth_authorize(req, res);
    if (path == "/v1/accounts:delete" && req.method == "POST") return handle_account_delete(req, res);
    if (path == "/ring" && req.method == "POST") return handle_ring(req, res);
    const std::string prefix = documents_prefix();
    if (path.compare(0, prefix.size(), prefix) == 0) return handle_documents(req, path.substr(prefix.size()), res);
    reply(res, 404, error_json(404, "no such service", "NOT_FOUND"));
}

void StandIn::set_key_set_cache(std::optional<std::string> cache_control, std::optional<std::string> age) {
    std::lock_guard lock(mutex_);
    cache_control_ = std::move(cache_control);
    age_ = std::move(age);
}

void StandIn::handle_keys(httplib::Response& res) {
    std::optional<std::string> cache_control;
    std::optional<std::string> age;
    {
        std::lock_guard lock(mutex_);
        cache_control = cache_control_;
        age = age_;
    }
    if (cache_control) res.set_header("Cache-Control", *cache_control);
    if (age) res.set_header("Age", *age);
    reply(res, 200, mint_.key_set());
}

}  // namespace orbenvaile::standin
