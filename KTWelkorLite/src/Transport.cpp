#include "KTWelkorLite/Transport.hpp"

#include <curl/curl.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

namespace KTWelkorLite {

namespace {

// A tab or any space separator (no-break, thin, ideographic...); line breaks are not blanks.
bool isBlank(UChar32 c) { return c == '\t' || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR); }

std::string_view trimBlanks(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c = 0;
        U8_NEXT(s, next, length, c);
        if (!isBlank(c)) break;
        start = next;
    }
    std::int32_t end = length;
    while (end > start) {
        std::int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(s, start, previous, c);
        if (!isBlank(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

}  // namespace

std::optional<double> parseRetryAfter(std::optional<std::string_view> header) {
    if (!header || header->size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    const std::string_view text = trimBlanks(*header);
    if (text.empty()) return std::nullopt;
    std::string_view digits = text;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;  // overflows 64 bits
        value = value * 10 + digit;
    }
    if (negative) value = -value;
    if (value < 1) return std::nullopt;
    return static_cast<double>(std::min<std::int64_t>(value, 300));
}

namespace {

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Exchange {
    std::string body;
    std::optional<std::string> retryAfter;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<Exchange*>(user)->body.append(data, size * count);
    return size * count;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) exchange->retryAfter.reset();  // a new answer's head (after a 100)
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "retry-after") {
            auto value = line.substr(colon + 1);
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
            exchange->retryAfter = std::string(value);
        }
    }
    return size * count;
}

struct EasyFree {
    void operator()(CURL* p) const { curl_easy_cleanup(p); }
};
struct ListFree {
    void operator()(curl_slist* p) const { curl_slist_free_all(p); }
};

}  // namespace

CurlWelkorTransport::CurlWelkorTransport(std::optional<WelkorHTTPSession> session)
    : session_(session.value_or(WelkorHTTPSession{})) {
    initCurlOnce();
}

CurlWelkorTransport::~CurlWelkorTransport() = default;

WelkorHTTPResponse CurlWelkorTransport::send(const WelkorHTTPRequest& request) {
    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    if (!easy) throw WelkorTransportError(CURLE_FAILED_INIT, curl_easy_strerror(CURLE_FAILED_INIT));
    CURL* e = easy.get();
    Exchange exchange;
    std::unique_ptr<curl_slist, ListFree> headers;
    auto add = [&](const std::string& line) { headers.reset(curl_slist_append(headers.release(), line.c_str())); };
    for (const auto& [name, value] : request.headers) add(name + ": " + value);
    add("Expect:");  // no 100-continue round trip for larger bodies

    const double timeout = request.timeoutSeconds.value_or(session_.defaultTimeoutSeconds);
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, session_.followRedirects ? 1L : 0L);
    if (session_.cookieEngine) curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::llround(timeout * 1000)));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &exchange);
    curl_blob blob{};
    if (!session_.trustedCaPem.empty()) {
        blob.data = const_cast<char*>(session_.trustedCaPem.data());
        blob.len = session_.trustedCaPem.size();
        blob.flags = CURL_BLOB_COPY;
        curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
        curl_easy_setopt(e, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    }
    if (request.method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (request.method != "HEAD") {
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
        }
    }
    const CURLcode code = curl_easy_perform(e);
    if (code != CURLE_OK) throw WelkorTransportError(code, curl_easy_strerror(code));
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    if (status < 100) throw WelkorTransportError(CURLE_WEIRD_SERVER_REPLY, "not an HTTP answer");
    WelkorHTTPResponse response;
    response.statusCode = status;
    response.data = std::move(exchange.body);
    response.retryAfterSeconds = parseRetryAfter(exchange.retryAfter);
    return response;
}

}  // namespace KTWelkorLite
