#include "KTWelkorLite/Configuration.hpp"

#include <curl/curl.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>
#include <memory>

#include "KTWelkorLite/Errors.hpp"
#include "KTWelkorLite/Text.hpp"

namespace KTWelkorLite {

namespace {

const char* const kEndpointMessage = "endpoint must be an HTTPS service root without userinfo, path, query, or fragment";

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlText {
    char* text = nullptr;
    ~CurlText() { curl_free(text); }
};

bool hasPart(CURLU* url, CURLUPart part) {
    CurlText out;
    return curl_url_get(url, part, &out.text, 0) == CURLUE_OK && out.text != nullptr && out.text[0] != '\0';
}

void checkEndpoint(const std::string& endpoint) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    // No default scheme: a URL without one fails here.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, endpoint.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        throw WelkorError::invalidConfiguration(kEndpointMessage);
    CurlText scheme;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK || asciiLower(scheme.text) != "https")
        throw WelkorError::invalidConfiguration(kEndpointMessage);
    if (!hasPart(url.get(), CURLUPART_HOST)) throw WelkorError::invalidConfiguration(kEndpointMessage);
    // curl reads "user@" as an empty password-less user: look at the text itself as well.
    const auto authorityEnd = endpoint.find_first_of("/?#", endpoint.find("://") + 3);
    const bool hasUserInfo = endpoint.substr(0, authorityEnd).find('@') != std::string::npos;
    if (hasUserInfo || hasPart(url.get(), CURLUPART_USER) || hasPart(url.get(), CURLUPART_PASSWORD) ||
        endpoint.find('?') != std::string::npos || endpoint.find('#') != std::string::npos)
        throw WelkorError::invalidConfiguration(kEndpointMessage);
    CurlText path;
    if (curl_url_get(url.get(), CURLUPART_PATH, &path.text, 0) != CURLUE_OK)
        throw WelkorError::invalidConfiguration(kEndpointMessage);
    const std::string p = path.text ? path.text : "";
    if (!p.empty() && p != "/") throw WelkorError::invalidConfiguration(kEndpointMessage);
}

}  // namespace

std::string trimmedText(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(s, 0, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

void validateConfiguration(const WelkorConfiguration& c) {
    checkEndpoint(c.endpoint);
    if (trimmedText(c.apiKey).empty()) throw WelkorError::invalidConfiguration("apiKey cannot be empty");
    if (trimmedText(c.keychainService).empty()) throw WelkorError::invalidConfiguration("keychainService cannot be empty");
    if (!(c.uuidResolverTimeout == 0 || (std::isfinite(c.uuidResolverTimeout) && c.uuidResolverTimeout > 0)))
        throw WelkorError::invalidConfiguration("uuidResolverTimeout must be finite and nonnegative");
}

std::string endpointURL(const std::string& root, const std::string& route) {
    if (!root.empty() && root.back() == '/') return root + route;
    return root + "/" + route;
}

std::string percentEncodeQueryValue(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace KTWelkorLite
