// The document database's REST client: addresses of documents and collections, requests sent with
// the signed-in account's ID token, statuses turned into DirectoryError, documents read back.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orbenvaile/client/firestore/value.hpp"
#include "orbenvaile/client/http/http.hpp"
#include "orbenvaile/client/http/json.hpp"
#include "orbenvaile/model/result.hpp"

namespace orbenvaile::client {

namespace identity {
class IdentityClient;
}

namespace directory {

struct DirectoryError {
    enum class Kind : std::uint8_t {
        NotSignedIn = 0,  // no usable ID token, or HTTP 401
        Refused = 1,      // HTTP 403
        Conflict = 2,     // 409, 412, or 400 naming FAILED_PRECONDITION
        Unreachable = 3,  // no answer (status 0) or any other non-2xx status
        Unexpected = 4,   // 2xx whose body is not the expected JSON
        LastAdmin = 5,    // the account engine's own refusal
    };
    Kind kind = Kind::Unreachable;
    std::uint16_t status = 0;  // Unreachable only

    static DirectoryError not_signed_in() { return {Kind::NotSignedIn, 0}; }
    static DirectoryError refused() { return {Kind::Refused, 0}; }
    static DirectoryError conflict() { return {Kind::Conflict, 0}; }
    static DirectoryError unreachable(std::uint16_t status) { return {Kind::Unreachable, status}; }
    static DirectoryError unexpected() { return {Kind::Unexpected, 0}; }
    static DirectoryError last_admin() { return {Kind::LastAdmin, 0}; }
    bool operator==(const DirectoryError&) const = default;
};

struct Document {
    std::string name;  // "projects/<p>/databases/(default)/documents/<path>"
    std::optional<std::string> update_time;  // kept as received, for a later precondition
    Fields fields;

    // The last "/"-separated segment of the name.
    std::string_view id() const;
    bool operator==(const Document&) const = default;
};

using Segments = std::vector<std::string>;

// What both clients share: the database's address, the project and the engine's HTTP client.
struct Endpoint {
    std::string endpoint;  // trailing "/" ignored
    std::string project_id;
    std::shared_ptr<http::Client> http;
};

// Obtains the ID token from the stored session before each request, renewing it when due.
struct Client {
    Endpoint endpoint;
    std::shared_ptr<const identity::IdentityClient> session;
};

// Sends every request with one ID token fixed when it was made, never renewed.
struct TokenClient {
    Endpoint endpoint;
    std::string id_token;
};

std::string documents_url(const Client& client);
std::string document_url(const Client& client, const Segments& segments);
std::string document_name(const Client& client, const Segments& segments);
std::string documents_url_with_token(const TokenClient& client);
std::string document_url_with_token(const TokenClient& client, const Segments& segments);

// What a non-2xx status means (none for 2xx); `body` is searched for FAILED_PRECONDITION on 400.
std::optional<DirectoryError> status_error(std::uint16_t status, ByteView body);

// One request; the body of a 2xx answer.
Result<Bytes, DirectoryError> send(const Client& client, http::Method method, std::string_view url,
                                   const http::Json* body);
Result<Bytes, DirectoryError> send_with_token(const TokenClient& client, http::Method method, std::string_view url,
                                              const http::Json* body);

// The first page (200) of a collection; documents that do not read are left out.
Result<std::vector<Document>, DirectoryError> list_collection(const Client& client, const Segments& collection);
Result<std::vector<Document>, DirectoryError> list_collection_with_token(const TokenClient& client,
                                                                        const Segments& collection);

// GET, PATCH (the whole document: no update mask) or DELETE of one document, with an optional
// update-time precondition; with missing_ok a 404 is success without a document.
Result<std::optional<Document>, DirectoryError> request_document(const Client& client, http::Method method,
                                                                  const Segments& segments,
                                                                  std::optional<std::string_view> update_time,
                                                                  const Fields* fields, bool missing_ok);
Result<std::optional<Document>, DirectoryError> request_document_with_token(const TokenClient& client,
                                                                             http::Method method,
                                                                             const Segments& segments,
                                                                             std::optional<std::string_view> update_time,
                                                                             const Fields* fields, bool missing_ok);

// Deleting a missing document succeeds.
Status<DirectoryError> delete_document(const Client& client, const Segments& segments);
Status<DirectoryError> delete_document_with_token(const TokenClient& client, const Segments& segments);

// relay/<uid>/hosts/<host>: a document without fields whose existence is the note.
Status<DirectoryError> note_relay_host(const Client& client, std::string_view uid, std::string_view host_id);
Status<DirectoryError> delete_team_host(const Client& client, std::string_view team_id, std::string_view host_id);

// An object with a text "name"; its "fields" and its "updateTime" when that is a text.
std::optional<Document> read_document(const http::Json& value);
// The elements of a list answer's "documents" that read, in order.
std::vector<Document> read_documents(const http::Json& documents);

}  // namespace directory
}  // namespace orbenvaile::client
