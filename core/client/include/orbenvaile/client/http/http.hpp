// One HTTP request to the hosted services: the address test, the bearer token and the body, the
// answer-size cap, and every answer handed back whatever its status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orbenvaile/model/bytes.hpp"
#include "orbenvaile/model/result.hpp"

namespace orbenvaile::client::http {

class Client;

// Answers are held whole in memory; this bounds one request. Exactly this many bytes pass.
inline constexpr std::size_t ANSWER_LIMIT = 4'194'304;

enum class Method { Get, Post, Patch, Delete };
std::string_view method_name(Method method);

struct Body {
    std::string content_type;  // "application/json" or "application/x-www-form-urlencoded"
    Bytes bytes;               // sent exactly as given
};

// Answer header fields in arrival order; names compare without regard to ASCII case and a
// repeated field keeps every value.
class Headers {
public:
    void add(std::string name, std::string value);
    void clear() { fields_.clear(); }
    // The first value of the field, if any.
    std::optional<std::string_view> get(std::string_view name) const;
    std::vector<std::string_view> get_all(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

struct Answer {
    std::uint16_t status = 0;
    Headers headers;
    Bytes body;  // at most ANSWER_LIMIT bytes
};

struct Request {
    Method method = Method::Get;
    std::string url;
    std::optional<std::string> bearer;  // sent as "Authorization: Bearer <token>"
    std::optional<Body> body;
};

// An answer of any status, or one line of text saying why there is none. The text never holds
// the request's address.
using Outcome = Result<Answer, std::string>;

// Failure texts of a request that got no usable answer.
inline constexpr std::string_view kAddressRefused = "only HTTPS addresses are used";
inline constexpr std::string_view kTooLarge = "the answer is too large";

// The kinds of client failure; each reads as its own short text.
enum class FailureKind {
    Builder,   // the request cannot be built (a header value with a control character, say)
    Sending,   // connecting, TLS, name resolution, sending, waiting, time-out
    Redirect,  // a redirect that cannot be followed
    Body,      // reading the answer body failed
    Decode,    // the answer body cannot be decoded
};

// The address-free text of a client failure: the kind, then " for url (the service)".
std::string error_text(FailureKind kind);

// Sends one request through the client and waits for its outcome. The calling thread blocks
// (never call it from a callback of the client, which runs on the client's own thread); the
// client's thread does the network work. Client::start is the non-blocking form.
Outcome send(Client& client, Method method, std::string_view url, std::optional<std::string_view> bearer,
             std::optional<Body> body);

}  // namespace orbenvaile::client::http
