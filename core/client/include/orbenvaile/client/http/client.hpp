// The one HTTP client of an account engine: HTTP/1.1 over TLS 1.2 or 1.3 checked against the
// system trust store, pooled connections, no redirects followed, no User-Agent. All requests run
// on one network thread (curl multi), so a waiting request holds no other thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "orbenvaile/client/http/http.hpp"
#include "orbenvaile/model/result.hpp"

namespace orbenvaile::client::http {

struct ClientConfig;

// Why a client could not be made: its TLS settings, or the client itself.
struct SetupFailure {
    enum class Stage { tls, client };
    Stage stage;
    std::string reason;  // the library's or the system's words
    // "TLS setup failed: ..." or "HTTP client setup failed: ...".
    std::string text() const;
};

// A started request that its owner may abandon.
class PendingRequest {
public:
    PendingRequest() = default;
    // After this returns the request's callback has either already finished or never runs.
    // Must not be called from inside that callback.
    void cancel();

    struct State;

private:
    friend class Client;
    explicit PendingRequest(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

class Client {
public:
    using Callback = std::function<void(Outcome)>;

    // The engine's client: connect time-out 10 s, whole request 15 s.
    static Result<std::shared_ptr<Client>, SetupFailure> create();

    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Starts one request. `done` runs exactly once (unless the request is cancelled first): at
    // once on this thread when the address is refused or the request cannot be built, otherwise
    // on the client's network thread, which it must not hold up. Requests still running when the
    // client goes away end with a sending failure.
    PendingRequest start(Request request, Callback done);

    struct Impl;

private:
    friend Result<std::shared_ptr<Client>, SetupFailure> make_client(const ClientConfig& config);
    explicit Client(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace orbenvaile::client::http
