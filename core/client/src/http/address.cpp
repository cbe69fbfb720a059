#include "orbenvaile/client/http/address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include "url.hpp"

namespace orbenvaile::client::http {
namespace {

struct CurlFree {
    void operator()(char* p) const { curl_free(p); }
};
using CurlText = std::unique_ptr<char, CurlFree>;

CurlText url_part(CURLU* url, CURLUPart part) {
    char* out = nullptr;
    if (curl_url_get(url, part, &out, 0) != CURLUE_OK) return nullptr;
    return CurlText(out);
}

// 127.0.0.0/8 or ::1, written as an IP literal (curl has already normalised IPv4 forms).
bool is_loopback_literal(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        const std::string inner(host.substr(1, host.size() - 2));
        in6_addr a6{};
        return inet_pton(AF_INET6, inner.c_str(), &a6) == 1 && std::memcmp(&a6, &in6addr_loopback, sizeof a6) == 0;
    }
    const std::string text(host);
    in_addr a4{};
    if (inet_pton(AF_INET, text.c_str(), &a4) != 1) return false;
    return (ntohl(a4.s_addr) >> 24) == 127;
}

}  // namespace

CurlUrl parse_service_url(std::string_view text) {
    // A NUL would cut the text short for curl; the address tested must be the one sent.
    if (text.find('\0') != std::string_view::npos) return nullptr;
    CurlUrl url(curl_url());
    if (!url) return nullptr;
    const std::string copy(text);
    if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) return nullptr;
    const CurlText scheme = url_part(url.get(), CURLUPART_SCHEME);
    const CurlText host = url_part(url.get(), CURLUPART_HOST);
    if (!scheme || !host || *host.get() == '\0') return nullptr;
    const std::string_view s(scheme.get());
    if (s == "https") return url;
    if (s == "http" && is_loopback_literal(host.get())) return url;
    return nullptr;
}

bool is_service_address(std::string_view url) { return parse_service_url(url) != nullptr; }

}  // namespace orbenvaile::client::http
