// An in-process stand-in for the hosted services, for tests only: the identity service (sign-in
// and token renewal), the public token-key set and the document database's REST interface, on
// 127.0.0.1 at a port of the system's choosing. Faults can be injected per request; every request
// is logged with its headers and body.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "orbenvaile/standin/test_ca.hpp"
#include "orbenvaile/standin/tokens.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace orbenvaile::standin {

struct Options {
    std::uint16_t port = 0;  // 0: any free port
    std::string api_key = "standin-api-key";
    std::string project_id = "p1";
    std::string project_number = "1234567890";
    // The identity service's own token issuer: the program checks "iss" against it and the project.
    std::string issuer_prefix = "https://securetoken.google.com/";
    // With a certificate the stand-in speaks HTTPS only.
    const ServerCert* tls = nullptr;
};

// What an injected fault does to the matching request.
struct Fault {
    enum class Kind {
        Answer,  // answer with this status, body and headers instead of the service
        Drop,    // send the head, part of the body, then close the connection
        Delay,   // wait, then serve normally
        Gate,    // run `gate` (which may block until the test lets go), then serve normally
    };
    Kind kind = Kind::Answer;
    int status = 500;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};
    std::function<void()> gate;

    static Fault answer(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {});
    static Fault drop();
    static Fault after(std::chrono::milliseconds delay);
    static Fault held_by(std::function<void()> gate);
};

struct LoggedRequest {
    std::string method;
    std::string path;  // as sent, still percent-encoded, without the query
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::optional<std::string> header(const std::string& name) const;
};

struct User {
    std::string uid;
    std::optional<std::string> email;
    std::optional<std::string> display_name;
    bool email_verified = true;
};

class StandIn {
public:
    explicit StandIn(Options options = {});
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    const Options& options() const { return options_; }
    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" (https with a certificate); every service lives under it.
    std::string base_url() const;
    std::string key_set_url() const { return base_url() + "/keys"; }
    std::string issuer() const { return options_.issuer_prefix + options_.project_id; }
    std::string documents_prefix() const;
    // The settings of the program's backend.json that send it here: the project's keys and every
    // service's address ("Endpoints").
    nlohmann::json backend_settings() const;

    // --- identity service ---
    // A provider token that signs in as `user`; with `nonce`, the sign-in must carry it.
    void add_provider_token(const std::string& provider_id, const std::string& token, User user,
                            std::optional<std::string> nonce = std::nullopt);
    // The "expiresIn"/"expires_in" text of the answers (3600 unless changed).
    void set_expires_in(std::string seconds);
    // auth_time of tokens minted from now on; none means the time of minting.
    void set_auth_time(std::optional<std::int64_t> seconds);
    // A renewal token for `uid`, as if that account had signed in.
    std::string issue_refresh_token(const User& user);
    // An ID token for `user` minted now and accepted as a bearer token.
    std::string issue_id_token(const User& user);

    // --- OAuth provider (authorisation-code grant with PKCE) ---
    // The address the browser would come back to after the person approved the sign-in that
    // `authorization_url` asks for: its redirect_uri with the state and a new one-use code, which
    // the token endpoint ("/token") exchanges for `id_token` when the client id, redirect address
    // and code verifier (S256) match.
    std::string approve_authorization(const std::string& authorization_url, const std::string& id_token);
    // "GET /auth", the authorisation page a browser is sent to: it approves at once as the person
    // of `id_token` and answers 302 to the callback address (403 while none is set, 400 for a
    // request that is not a PKCE authorisation-code request).
    void set_authorization_id_token(std::optional<std::string> id_token);

    // --- token keys ---
    TokenMint& mint() { return mint_; }
    // Cache-Control and Age of the key-set answer; none leaves the header out.
    void set_key_set_cache(std::optional<std::string> cache_control, std::optional<std::string> age);

    // --- document database ---
    void accept_bearer(const std::string& token);
    // Documents by path relative to the documents root ("groups/t1").
    void put_document(const std::string& path, const nlohmann::json& fields);
    std::optional<nlohmann::json> document(const std::string& path) const;  // {"name","fields","updateTime",...}
    std::size_t document_count() const;

    // --- account deletion and the push service ---
    // Accounts deleted through "/v1/accounts:delete" (by the uid of the ID token), in order.
    std::vector<std::string> deleted_accounts() const;
    // "POST /ring" answers {"sent": <number of ids in "to">} to a known bearer; a fault scripts
    // any other answer per request.

    // --- faults and log ---
    // The nth request (1-based; 0 = every one) with this method and raw path meets the fault.
    void add_fault(const std::string& method, const std::string& path, int nth, Fault fault);
    void clear_faults();
    std::vector<LoggedRequest> log() const;
    std::size_t count(const std::string& method, const std::string& path) const;
    void clear_log();
    std::size_t connections_accepted() const { return connections_->load(); }

    // The clock behind minted times and update times (the wall clock unless replaced).
    void set_clock(std::function<std::int64_t()> now_ms);
    std::int64_t now_ms() const;

private:
    struct Document {
        nlohmann::json fields;
        std::string create_time;
        std::string update_time;
    };
    struct Rule {
        std::string method;
        std::string path;
        int nth;
        Fault fault;
    };

    void handle(const httplib::Request& req, httplib::Response& res);
    bool apply_fault(const LoggedRequest& logged, httplib::Response& res);
    void handle_sign_in(const httplib::Request& req, httplib::Response& res);
    void handle_token(const httplib::Request& req, httplib::Response& res);
    void handle_keys(httplib::Response& res);
    void handle_oauth_token(const httplib::Request& req, httplib::Response& res);
    void handle_oauth_authorize(const httplib::Request& req, httplib::Response& res);
    void handle_documents(const httplib::Request& req, const std::string& rest, httplib::Response& res);
    void handle_commit(const nlohmann::json& body, httplib::Response& res);
    void handle_run_query(const nlohmann::json& body, httplib::Response& res);
    void handle_account_delete(const httplib::Request& req, httplib::Response& res);
    void handle_ring(const httplib::Request& req, httplib::Response& res);

    std::string mint_for(const User& user);
    std::string next_update_time();
    nlohmann::json document_json(const std::string& path, const Document& doc) const;
    std::string document_name(const std::string& path) const;

    Options options_;
    TokenMint mint_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::uint16_t port_ = 0;
    std::shared_ptr<std::atomic<std::size_t>> connections_;

    mutable std::mutex mutex_;
    struct Provider {
        User user;
        std::optional<std::string> nonce;
    };
    std::map<std::pair<std::string, std::string>, Provider> providers_;
    std::map<std::string, User> refresh_tokens_;
    struct Grant {
        std::string client_id;
        std::string redirect_uri;
        std::string code_challenge;
        std::string id_token;
    };
    std::map<std::string, Grant> authorization_codes_;
    std::optional<std::string> authorization_id_token_;
    std::map<std::string, bool> bearers_;
    std::vector<std::string> deleted_accounts_;
    std::map<std::string, std::string> token_uids_;  // ID token -> uid of the token's account
    std::string expires_in_ = "3600";
    std::optional<std::int64_t> auth_time_;
    std::optional<std::string> cache_control_ = "public, max-age=3600, must-revalidate, no-transform";
    std::optional<std::string> age_;
    std::map<std::string, Document> documents_;
    std::vector<Rule> rules_;
    std::map<std::pair<std::string, std::string>, int> seen_;
    std::vector<LoggedRequest> log_;
    std::function<std::int64_t()> clock_;
    std::int64_t last_update_us_ = 0;
    std::uint64_t counter_ = 0;
};

}  // namespace orbenvaile::standin
