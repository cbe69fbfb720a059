#include "orbenvaile/client/http/http.hpp"

#include <future>

#include "orbenvaile/client/http/client.hpp"
#include "orbenvaile/client/http/helpers.hpp"

namespace orbenvaile::client::http {
std::string_view method_name(Method method) {
    switch (method) {
        case Method::Get: return "GET";
        case Method::Post: return "POST";
        case Method::Patch: return "PATCH";
        case Method::Delete: return "DELETE";
    }
    return "GET";
}

void Headers::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

std::optional<std::string_view> Headers::get(std::string_view name) const {
    for (const auto& [n, v] : fields_) {
        if (equal_ignoring_case(n, name)) return std::string_view(v);
    }
    return std::nullopt;
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& [n, v] : fields_) {
        if (equal_ignoring_case(n, name)) out.emplace_back(v);
    }
    return out;
}

std::string error_text(FailureKind kind) {
    std::string_view what;
    switch (kind) {
        case FailureKind::Builder: what = "builder error"; break;
        case FailureKind::Sending: what = "error sending request"; break;
        case FailureKind::Redirect: what = "error following redirect"; break;
        case FailureKind::Body: what = "request or response body error"; break;
        case FailureKind::Decode: what = "error decoding response body"; break;
    }
    // The address can carry the API key in its query: it never appears in a failure.
    return std::string(what) + " for url (the service)";
}

Outcome send(Client& client, Method method, std::string_view url, std::optional<std::string_view> bearer,
             std::optional<Body> body) {
    Request request;
    request.method = method;
    request.url = std::string(url);
    if (bearer) request.bearer = std::string(*bearer);
    request.body = std::move(body);
    std::promise<Outcome> promise;
    std::future<Outcome> future = promise.get_future();
    client.start(std::move(request), [&promise](Outcome outcome) { promise.set_value(std::move(outcome)); });
    return future.get();
}

}  // namespace orbenvaile::client::http
