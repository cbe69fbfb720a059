#include "orbenvaile/client/directory/directory_client.hpp"

#include "orbenvaile/client/http/client.hpp"
#include "orbenvaile/client/http/helpers.hpp"
#include "orbenvaile/client/identity/identity_client.hpp"

namespace orbenvaile::client::directory {

using http::Json;

namespace {

// Segments keep letters, digits and - . _ ~ @; every other byte is %XX.
std::string encode_segment(std::string_view s) { return http::percent_encode(s, "-._~@"); }

std::string root_url(const Endpoint& e) {
    std::string_view base = e.endpoint;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base) + "/v1/projects/" + e.project_id + "/databases/(default)/documents";
}

std::string url_of(const Endpoint& e, const Segments& segments) {
    std::string url = root_url(e);
    for (const auto& s : segments) url += "/" + encode_segment(s);
    return url;
}

Result<Bytes, DirectoryError> send_as(const Endpoint& e, std::string_view id_token, http::Method method,
                                      std::string_view url, const Json* body) {
    std::optional<http::Body> payload;
    if (body) {
        const std::string text = http::json_text(*body);
        payload = http::Body{"application/json", Bytes(text.begin(), text.end())};
    }
    auto out = http::send(*e.http, method, url, id_token, std::move(payload));
    if (!out.ok()) return Err(DirectoryError::unreachable(0));
    if (auto error = status_error(out->status, out->body)) return Err(*error);
    return std::move(out->body);
}

// The two clients differ only in where the ID token comes from.
template <class C>
Result<Bytes, DirectoryError> send_any(const C& client, http::Method method, std::string_view url, const Json* body) {
    if constexpr (std::is_same_v<C, Client>) {
        return send(client, method, url, body);
    } else {
        return send_with_token(client, method, url, body);
    }
}

template <class C>
Result<std::vector<Document>, DirectoryError> list_any(const C& client, const Segments& collection) {
    const std::string url = url_of(client.endpoint, collection) + "?pageSize=200";
    auto body = send_any(client, http::Method::Get, url, nullptr);
    if (!body.ok()) return Err(body.error());
    const auto json = http::parse_json(body.value());
    if (!json || !json->is_object()) return Err(DirectoryError::unexpected());
    const auto documents = json->find("documents");
    if (documents == json->end()) return std::vector<Document>();
    return read_documents(*documents);
}

template <class C>
Result<std::optional<Document>, DirectoryError> request_any(const C& client, http::Method method,
                                                            const Segments& segments,
                                                            std::optional<std::string_view> update_time,
                                                            const Fields* fields, bool missing_ok) {
    std::string url = url_of(client.endpoint, segments);
    if (update_time) url += "?currentDocument.updateTime=" + encode_segment(*update_time);
    std::optional<Json> body;
    if (fields) body = Json{{"fields", firestore::encode_fields(*fields)}};
    auto answer = send_any(client, method, url, body ? &*body : nullptr);
    if (!answer.ok()) {
        if (missing_ok && answer.error() == DirectoryError::unreachable(404)) return std::optional<Document>();
        return Err(answer.error());
    }
    if (method == http::Method::Delete) return std::optional<Document>();
    const auto json = http::parse_json(answer.value());
    if (!json) return Err(DirectoryError::unexpected());
    auto document = read_document(*json);
    if (!document) return Err(DirectoryError::unexpected());
    return std::optional<Document>(std::move(*document));
}

template <class C>
Status<DirectoryError> delete_any(const C& client, const Segments& segments) {
    auto out = request_any(client, http::Method::Delete, segments, std::nullopt, nullptr, true);
    if (!out.ok()) return Err(out.error());
    return Ok{};
}

}  // namespace

std::string_view Document::id() const {
    const std::string_view n = name;
    const auto slash = n.rfind('/');
    return slash == std::string_view::npos ? n : n.substr(slash + 1);
}

std::string documents_url(const Client& client) { return root_url(client.endpoint); }
std::string document_url(const Client& client, const Segments& segments) { return url_of(client.endpoint, segments); }
std::string documents_url_with_token(const TokenClient& client) { return root_url(client.endpoint); }
std::string document_url_with_token(const TokenClient& client, const Segments& segments) {
    return url_of(client.endpoint, segments);
}

std::string document_name(const Client& client, const Segments& segments) {
    std::string name = "projects/" + client.endpoint.project_id + "/databases/(default)/documents";
    for (const auto& s : segments) name += "/" + s;
    return name;
}

std::optional<DirectoryError> status_error(std::uint16_t status, ByteView body) {
    if (status >= 200 && status <= 299) return std::nullopt;
    switch (status) {
        case 400:
            // The marker is ASCII, so searching the raw bytes finds what a UTF-8 reading would.
            if (as_text(body).find("FAILED_PRECONDITION") != std::string_view::npos) return DirectoryError::conflict();
            return DirectoryError::unreachable(400);
        case 401: return DirectoryError::not_signed_in();
        case 403: return DirectoryError::refused();
        case 409:
        case 412: return DirectoryError::conflict();
        default: return DirectoryError::unreachable(status);
    }
}

Result<Bytes, DirectoryError> send(const Client& client, http::Method method, std::string_view url, const Json* body) {
    if (!client.session) return Err(DirectoryError::not_signed_in());
    auto session = identity::refresh_id_token(*client.session);
    if (!session.ok() || !session.value()) return Err(DirectoryError::not_signed_in());
    return send_as(client.endpoint, session.value()->id_token, method, url, body);
}

Result<Bytes, DirectoryError> send_with_token(const TokenClient& client, http::Method method, std::string_view url,
                                              const Json* body) {
    return send_as(client.endpoint, client.id_token, method, url, body);
}

Result<std::vector<Document>, DirectoryError> list_collection(const Client& client, const Segments& collection) {
    return list_any(client, collection);
}
Result<std::vector<Document>, DirectoryError> list_collection_with_token(const TokenClient& client,
                                                                        const Segments& collection) {
    return list_any(client, collection);
}

Result<std::optional<Document>, DirectoryError> request_document(const Client& client, http::Method method,
                                                                  const Segments& segments,
                                                                  std::optional<std::string_view> update_time,
                                                                  const Fields* fields, bool missing_ok) {
    return request_any(client, method, segments, update_time, fields, missing_ok);
}
Result<std::optional<Document>, DirectoryError> request_document_with_token(const TokenClient& client,
                                                                             http::Method method,
                                                                             const Segments& segments,
                                                                             std::optional<std::string_view> update_time,
                                                                             const Fields* fields, bool missing_ok) {
    return request_any(client, method, segments, update_time, fields, missing_ok);
}

Status<DirectoryError> delete_document(const Client& client, const Segments& segments) {
    return delete_any(client, segments);
}
Status<DirectoryError> delete_document_with_token(const TokenClient& client, const Segments& segments) {
    return delete_any(client, segments);
}

Status<DirectoryError> note_relay_host(const Client& client, std::string_view uid, std::string_view host_id) {
    const Fields none;
    auto out = request_document(client, http::Method::Patch,
                                {"relay", std::string(uid), "hosts", std::string(host_id)}, std::nullopt, &none, false);
    if (!out.ok()) return Err(out.error());
    return Ok{};
}

Status<DirectoryError> delete_team_host(const Client& client, std::string_view team_id, std::string_view host_id) {
    return delete_document(client, {"groups", std::string(team_id), "hosts", std::string(host_id)});
}

std::optional<Document> read_document(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto name = value.find("name");
    if (name == value.end() || !name->is_string()) return std::nullopt;
    Document doc;
    doc.name = name->get<std::string>();
    const auto fields = value.find("fields");
    doc.fields = rt::decode_fields(fields == value.end() ? nullptr : &*fields);
    const auto update = value.find("updateTime");
    if (update != value.end() && update->is_string()) doc.update_time = update->get<std::string>();
    return doc;
}

std::vector<Document> read_documents(const Json& documents) {
    std::vector<Document> out;
    if (!documents.is_array()) return out;
    for (const Json& element : documents) {
        if (auto doc = read_document(element)) out.push_back(std::move(*doc));
    }
    return out;
}

}  // namespace orbenvaile::client::directory
