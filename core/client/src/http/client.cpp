#include "orbenvaile/client/http/client.hpp"

#include "signal_stack/SignalStack.hpp"

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <charconv>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "client_config.hpp"
#include "orbenvaile/client/http/client_for_testing.hpp"
#include "url.hpp"

namespace orbenvaile::client::http {

struct PendingRequest::State {
    std::mutex mutex;  // held while the callback runs, so that cancel() can wait it out
    bool cancelled = false;
    bool finished = false;
    Client::Callback done;
    std::weak_ptr<Client::Impl> client;
};

namespace {

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Header values may hold visible characters, spaces, tabs and bytes past ASCII; a control
// character would let a value end the header early.
bool is_header_value(std::string_view v) {
    for (const char ch : v) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

FailureKind classify(CURLcode code, bool head_done) {
    switch (code) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_BAD_FUNCTION_ARGUMENT:
        case CURLE_UNKNOWN_OPTION:
        case CURLE_NOT_BUILT_IN:
            return FailureKind::Builder;
        case CURLE_TOO_MANY_REDIRECTS:
            return FailureKind::Redirect;
        case CURLE_BAD_CONTENT_ENCODING:
            return FailureKind::Decode;
        default:
            return head_done ? FailureKind::Body : FailureKind::Sending;
    }
}

void finish(PendingRequest::State& state, Outcome outcome) {
    std::lock_guard lock(state.mutex);
    if (state.cancelled || state.finished) return;
    state.finished = true;
    Client::Callback done = std::move(state.done);
    done(std::move(outcome));
}

struct Transfer {
    std::shared_ptr<PendingRequest::State> state;
    Request request;
    CurlUrl url;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    Answer answer;
    bool head_done = false;
    bool too_large = false;

    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new head (after a 1xx one, say): only the final head's fields count.
        t.answer.headers.clear();
        t.head_done = false;
        return n;
    }
    if (trim_ows(line).empty()) {
        long status = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200) return n;
        t.head_done = true;
        for (const std::string_view value : t.answer.headers.get_all("Content-Length")) {
            std::uint64_t announced = 0;
            const auto r = std::from_chars(value.data(), value.data() + value.size(), announced);
            const bool too_many_digits = r.ec == std::errc::result_out_of_range;
            if (too_many_digits || (r.ec == std::errc{} && announced > ANSWER_LIMIT)) {
                t.too_large = true;  // refused before any of the body is read
                return 0;
            }
        }
        return n;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    t.answer.headers.add(std::string(trim_ows(line.substr(0, colon))), std::string(trim_ows(line.substr(colon + 1))));
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (t.answer.body.size() + n > ANSWER_LIMIT) {
        t.too_large = true;
        return 0;
    }
    t.answer.body.insert(t.answer.body.end(), data, data + n);
    return n;
}

// The TLS settings of every transfer: TLS 1.2 or 1.3, the server's chain checked for its name
// against the system trust store, or against a test's own anchor.
CURLcode apply_tls(CURL* e, const ClientConfig& config) {
    CURLcode c = curl_easy_setopt(e, CURLOPT_SSLVERSION,
                                  static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
    if (c == CURLE_OK) c = curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    if (c == CURLE_OK) c = curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (c == CURLE_OK && !config.trusted_ca_pem.empty()) {
        curl_blob blob{const_cast<char*>(config.trusted_ca_pem.data()), config.trusted_ca_pem.size(), CURL_BLOB_COPY};
        c = curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
        if (c == CURLE_OK) c = curl_easy_setopt(e, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    }
    return c;
}

// Whether the library takes the TLS settings at all, asked once when the client is made so that
// a library without them fails the engine's making rather than each request.
Status<std::string> check_tls(const ClientConfig& config) {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (!info || !(info->features & CURL_VERSION_SSL)) return Err(std::string("the HTTP library has no TLS support"));
    CURL* probe = curl_easy_init();
    if (!probe) return Err(std::string("cannot make a transfer"));
    const CURLcode c = apply_tls(probe, config);
    curl_easy_cleanup(probe);
    if (c != CURLE_OK) return Err(std::string(curl_easy_strerror(c)));
    return Ok{};
}

int on_socket(void*, curl_socket_t fd, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) {
        // curl sets the keep-alive idle time and interval itself; the probe count is ours.
        const int probes = 3;
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    }
    return CURL_SOCKOPT_OK;
}

}  // namespace

struct Client::Impl : std::enable_shared_from_this<Client::Impl> {
    ClientConfig config;
    CURLM* multi = nullptr;
    std::thread thread;

    std::mutex mutex;
    std::vector<std::unique_ptr<Transfer>> incoming;  // guarded by mutex
    bool stopping = false;                            // guarded by mutex
    std::atomic<bool> cancels{false};
    // How long the loop may sleep with nothing to do: until woken, where curl can wake it.
    int idle_wait_ms = std::numeric_limits<int>::max();

    // Network thread only.
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;

    ~Impl() {
        if (multi) curl_multi_cleanup(multi);
    }

    void wake() { curl_multi_wakeup(multi); }

    // Builds the transfer on the caller's thread; a failure here is a builder error.
    bool configure(Transfer& t) {
        CURL* e = curl_easy_init();
        if (!e) return false;
        t.easy = e;
        const Request& r = t.request;
        bool ok = curl_easy_setopt(e, CURLOPT_CURLU, t.url.get()) == CURLE_OK;
        ok = ok && curl_easy_setopt(e, CURLOPT_PRIVATE, &t) == CURLE_OK;
        ok = ok && curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
        ok = ok && curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
        ok = ok && curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK;
        ok = ok && apply_tls(e, config) == CURLE_OK;
        // A 3xx is an answer: following it could carry the bearer token to another host.
        ok = ok && curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
        ok = ok && curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.connect_timeout.count())) == CURLE_OK;
        ok = ok && curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(config.total_timeout.count())) == CURLE_OK;
        ok = ok && curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, 90L) == CURLE_OK;
        ok = ok && curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L) == CURLE_OK;
        ok = ok && curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 15L) == CURLE_OK;
        ok = ok && curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 15L) == CURLE_OK;
        ok = ok && curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &on_socket) == CURLE_OK;
        ok = ok && curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK;
        ok = ok && curl_easy_setopt(e, CURLOPT_HEADERDATA, &t) == CURLE_OK;
        ok = ok && curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK;
        ok = ok && curl_easy_setopt(e, CURLOPT_WRITEDATA, &t) == CURLE_OK;
        if (r.method == Method::Get) {
            ok = ok && curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK;
        } else {
            ok = ok && curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method_name(r.method).data()) == CURLE_OK;
        }
        std::vector<std::string> lines;
        if (r.bearer) {
            if (!is_header_value(*r.bearer)) return false;
            lines.push_back("Authorization: Bearer " + *r.bearer);
        }
        if (r.body) {
            if (!is_header_value(r.body->content_type)) return false;
            lines.push_back("Content-Type: " + r.body->content_type);
            static const char kEmpty[] = "";
            const void* data = r.body->bytes.empty() ? static_cast<const void*>(kEmpty) : r.body->bytes.data();
            ok = ok && curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->bytes.size())) == CURLE_OK;
            ok = ok && curl_easy_setopt(e, CURLOPT_POSTFIELDS, data) == CURLE_OK;
        }
        lines.emplace_back("Expect:");  // curl's own 100-continue header is not ours to send
        for (const std::string& line : lines) {
            curl_slist* next = curl_slist_append(t.headers, line.c_str());
            if (!next) return false;
            t.headers = next;
        }
        ok = ok && curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers) == CURLE_OK;
        return ok;
    }

    void complete(std::unique_ptr<Transfer> t, CURLcode code) {
        if (t->too_large) {
            finish(*t->state, Err(std::string(kTooLarge)));
        } else if (code != CURLE_OK) {
            finish(*t->state, Err(error_text(classify(code, t->head_done))));
        } else {
            long status = 0;
            curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
            t->answer.status = static_cast<std::uint16_t>(status);
            finish(*t->state, std::move(t->answer));
        }
    }

    void drop_cancelled() {
        for (auto it = active.begin(); it != active.end();) {
            bool cancelled = false;
            {
                std::lock_guard lock(it->second->state->mutex);
                cancelled = it->second->state->cancelled;
            }
            if (cancelled) {
                curl_multi_remove_handle(multi, it->first);
                it = active.erase(it);
            } else {
                ++it;
            }
        }
    }

    void run() {
        signal_stack::ensureForThisThread();
        pthread_setname_np(pthread_self(), "orb-http");
        for (;;) {
            std::vector<std::unique_ptr<Transfer>> fresh;
            bool stop = false;
            {
                std::lock_guard lock(mutex);
                fresh.swap(incoming);
                stop = stopping;
            }
            for (auto& t : fresh) {
                CURL* easy = t->easy;
                if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
                    complete(std::move(t), CURLE_FAILED_INIT);
                    continue;
                }
                active.emplace(easy, std::move(t));
            }
            if (cancels.exchange(false)) drop_cancelled();
            if (stop) break;
            int running = 0;
            curl_multi_perform(multi, &running);
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
                if (msg->msg != CURLMSG_DONE) continue;
                CURL* easy = msg->easy_handle;
                const CURLcode code = msg->data.result;
                curl_multi_remove_handle(multi, easy);
                auto it = active.find(easy);
                if (it == active.end()) continue;
                std::unique_ptr<Transfer> t = std::move(it->second);
                active.erase(it);
                complete(std::move(t), code);
            }
            // curl shortens the wait to its own next deadline (a time-out, a resolve, a retry);
            // new work, a cancel and the end wake it at once.
            curl_multi_poll(multi, nullptr, 0, idle_wait_ms, nullptr);
        }
        for (auto& [easy, t] : active) {
            curl_multi_remove_handle(multi, easy);
            finish(*t->state, Err(error_text(FailureKind::Sending)));
        }
        active.clear();
    }
};

void PendingRequest::cancel() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->cancelled = true;
        state_->done = nullptr;
    }
    if (auto client = state_->client.lock()) {
        client->cancels = true;
        client->wake();
    }
}

Client::Client(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Client::~Client() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake();
    // The last owner may let go from inside a callback, on the network thread itself.
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
        impl_->thread.detach();
    } else {
        impl_->thread.join();
    }
}

PendingRequest Client::start(Request request, Callback done) {
    auto state = std::make_shared<PendingRequest::State>();
    state->done = std::move(done);
    state->client = impl_;
    PendingRequest pending(state);

    auto t = std::make_unique<Transfer>();
    t->state = state;
    t->url = parse_service_url(request.url);
    if (!t->url) {
        finish(*state, Err(std::string(kAddressRefused)));
        return pending;
    }
    t->request = std::move(request);
    if (!impl_->configure(*t)) {
        finish(*state, Err(error_text(FailureKind::Builder)));
        return pending;
    }
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->stopping) {
            impl_->incoming.push_back(std::move(t));
        }
    }
    if (t) {
        finish(*state, Err(error_text(FailureKind::Sending)));
        return pending;
    }
    impl_->wake();
    return pending;
}

std::string SetupFailure::text() const {
    return (stage == Stage::tls ? "TLS setup failed: " : "HTTP client setup failed: ") + reason;
}

Result<std::shared_ptr<Client>, SetupFailure> make_client(const ClientConfig& config) {
    using Stage = SetupFailure::Stage;
    static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global != CURLE_OK) return Err(SetupFailure{Stage::client, curl_easy_strerror(global)});
    if (auto tls = check_tls(config); !tls) return Err(SetupFailure{Stage::tls, std::move(tls).error()});
    auto impl = std::make_shared<Client::Impl>();
    impl->config = config;
    impl->multi = curl_multi_init();
    if (!impl->multi) return Err(SetupFailure{Stage::client, "cannot make a transfer set"});
    // curl's default pool follows the number of running transfers and would drop idle connections
    // as requests finish; a fixed pool keeps them for reuse until they have idled 90 s.
    curl_multi_setopt(impl->multi, CURLMOPT_MAXCONNECTS, 64L);
    // A library that cannot wake its own wait would leave new requests waiting: it polls instead.
    if (curl_multi_wakeup(impl->multi) != CURLM_OK) impl->idle_wait_ms = 1000;
    // The thread keeps the state alive until it has finished, even if the client goes first.
    try {
        impl->thread = std::thread([self = impl] { self->run(); });
    } catch (const std::system_error& e) {
        return Err(SetupFailure{Stage::client, e.what()});
    }
    return std::shared_ptr<Client>(new Client(std::move(impl)));
}

Result<std::shared_ptr<Client>, SetupFailure> Client::create() { return make_client(ClientConfig{}); }

Result<std::shared_ptr<Client>, SetupFailure> make_client_for_testing(const ClientOptionsForTesting& options) {
    ClientConfig config;
    config.trusted_ca_pem = options.trusted_ca_pem;
    config.connect_timeout = options.connect_timeout;
    config.total_timeout = options.total_timeout;
    return make_client(config);
}

}  // namespace orbenvaile::client::http
