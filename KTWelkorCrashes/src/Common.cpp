#include "KTWelkorCrashes/Common.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <unicode/ubrk.h>
#include <unicode/ustring.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>

#include "KTWelkorLite/Metadata.hpp"
#include "KTWelkorLite/Stores.hpp"

#ifndef KTWELKORCRASHES_APP_VERSION
#define KTWELKORCRASHES_APP_VERSION ""
#endif
#ifndef KTWELKORCRASHES_BUILD_NUMBER
#define KTWELKORCRASHES_BUILD_NUMBER ""
#endif

namespace KTWelkorCrashes {

using KTWelkorLite::kSecondsFrom1970To2001;

std::string welkorHexString(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::string welkorTimestampText(WelkorDate date) {
    const double unix = date + kSecondsFrom1970To2001;
    auto millis = static_cast<long long>(std::llround(unix * 1000.0));
    long long seconds = millis / 1000;
    long long rest = millis % 1000;
    if (rest < 0) {
        rest += 1000;
        seconds -= 1;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, rest);
    return buffer;
}

namespace {

bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    if (at + count > text.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

struct UrlFree {
    void operator()(CURLU* p) const { curl_url_cleanup(p); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(url, which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
}

}  // namespace

std::optional<WelkorDate> welkorTimestamp(std::string_view text) {
    int year, month, day, hour, minute, second;
    if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, month) || text[7] != '-' ||
        !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') || !digits(text, 11, 2, hour) ||
        text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    std::size_t at = 19;
    double fraction = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        double scale = 0.1;
        const std::size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            fraction += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == start) return std::nullopt;
    }
    int offset = 0;
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int oh, om;
        if (!digits(text, at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' || !digits(text, at + 4, 2, om))
            return std::nullopt;
        offset = (oh * 60 + om) * 60 * (text[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    const std::time_t t = ::timegm(&tm);
    return static_cast<double>(t - offset) + fraction - kSecondsFrom1970To2001;
}

std::optional<WelkorDate> welkorTimestamp(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    return welkorTimestamp(std::string_view(value.get_ref<const std::string&>()));
}

std::pair<std::string, std::string> welkorBundleVersionLabels() {
    std::string version = KTWELKORCRASHES_APP_VERSION;
    std::string build = KTWELKORCRASHES_BUILD_NUMBER;
    return {version.empty() ? "0" : version, build.empty() ? "0" : build};
}

std::size_t graphemeCount(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return 0;
    std::u16string units(static_cast<std::size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8(reinterpret_cast<UChar*>(units.data()), length, &length, text.data(), static_cast<int32_t>(text.size()),
                  &status);
    if (U_FAILURE(status)) return 0;
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> it(
        ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(units.data()), length, &status), &ubrk_close);
    if (U_FAILURE(status)) return 0;
    std::size_t count = 0;
    for (int32_t at = ubrk_first(it.get()); ubrk_next(it.get()) != UBRK_DONE;) {
        (void)at;
        ++count;
    }
    return count;
}

std::optional<std::string> checkedEndpoint(std::string_view endpoint) {
    std::unique_ptr<CURLU, UrlFree> url(curl_url());
    const std::string text(endpoint);
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
    auto scheme = part(url.get(), CURLUPART_SCHEME);
    if (!scheme) return std::nullopt;
    for (auto& c : *scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (*scheme != "https") return std::nullopt;
    auto host = part(url.get(), CURLUPART_HOST);
    if (!host || host->empty()) return std::nullopt;
    if (part(url.get(), CURLUPART_USER) || part(url.get(), CURLUPART_PASSWORD) || part(url.get(), CURLUPART_QUERY) ||
        part(url.get(), CURLUPART_FRAGMENT))
        return std::nullopt;
    // The path as written: curl reports "/" for both "" and "/".
    const auto afterScheme = text.find("://");
    const auto pathStart = text.find('/', afterScheme + 3);
    if (pathStart != std::string::npos && text.substr(pathStart) != "/") return std::nullopt;
    return text;
}

std::string appendPath(std::string_view endpoint, std::string_view path) {
    std::string out(endpoint);
    if (out.empty() || out.back() != '/') out += '/';
    out += path;
    return out;
}

bool isBundleIdentifier(std::string_view text) {
    std::size_t labels = 0;
    std::size_t length = 0;
    for (char c : text) {
        if (c == '.') {
            if (length == 0) return false;
            ++labels;
            length = 0;
        } else if (isAlnum(c) || c == '-') {
            ++length;
        } else {
            return false;
        }
    }
    if (length == 0) return false;
    return labels + 1 >= 2;
}

bool matchesCharacters(std::string_view text, std::string_view extra, std::size_t minimum, std::size_t maximum) {
    if (text.size() < minimum || text.size() > maximum) return false;
    for (char c : text)
        if (!isAlnum(c) && extra.find(c) == std::string_view::npos) return false;
    return true;
}

std::string base64UrlNoPadding(const std::vector<std::uint8_t>& bytes) {
    static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = bytes[i] << 16;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
    }
    return out;
}

WelkorDate systemNow() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count() - kSecondsFrom1970To2001;
}

std::optional<std::string> canonicalUUIDv4(std::string_view text) {
    if (!KTWelkorLite::isWelkorUUIDv4(text)) return std::nullopt;
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace KTWelkorCrashes
