#include "Orbenvaile/updater/UpdateFeed.hpp"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>

namespace Orbenvaile::updater {

namespace {

using nlohmann::json;

std::vector<std::string_view> parts(std::string_view v) {
    std::vector<std::string_view> out;
    while (true) {
        const auto dot = v.find('.');
        out.push_back(v.substr(0, dot));
        if (dot == std::string_view::npos) break;
        v.remove_prefix(dot + 1);
    }
    return out;
}

bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int comparePart(std::string_view a, std::string_view b) {
    if (allDigits(a) && allDigits(b)) {
        while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
        while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    }
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::optional<std::string> decodeBase64(std::string_view text) {
    std::string out(text.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

bool isHttps(const std::string& address) { return address.rfind("https://", 0) == 0 && address.size() > 8; }

bool isSha256(const std::string& hex) {
    return hex.size() == 64 &&
           std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<UpdateItem> item(const json& j) {
    if (!j.is_object()) return std::nullopt;
    const auto text = [&j](const char* key) -> std::optional<std::string> {
        const auto it = j.find(key);
        if (it == j.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
        return it->get<std::string>();
    };
    UpdateItem out;
    const auto version = text("version"), display = text("displayVersion"), archive = text("archive"),
               sha = text("sha256"), page = text("page");
    const auto size = j.find("size");
    if (!version || !display || !archive || !sha || !page || size == j.end() || !size->is_number_unsigned())
        return std::nullopt;
    out.version = *version;
    out.displayVersion = *display;
    out.archive = *archive;
    out.sha256 = *sha;
    out.page = *page;
    out.size = size->get<std::uint64_t>();
    if (!isHttps(out.archive) || !isHttps(out.page) || !isSha256(out.sha256) || out.size == 0 ||
        out.size > maxArchiveBytes)
        return std::nullopt;
    return out;
}

// Sequences are kept in the settings as numbers, which hold whole numbers exactly up to 2^53.
constexpr std::int64_t maxSequence = 1ll << 53;

std::optional<std::int64_t> sequenceOf(const json& doc) {
    const auto it = doc.find("sequence");
    if (it == doc.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto n = it->get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(maxSequence)) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    const auto n = it->get<std::int64_t>();
    if (n < 0) return std::nullopt;
    return n;
}

std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return std::nullopt;
    int n = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        n = n * 10 + (text[i] - '0');
    }
    return n;
}

// Milliseconds since the epoch of "YYYY-MM-DDTHH:MM:SS[.fraction]Z".
std::optional<std::int64_t> utcMs(std::string_view text) {
    const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2),
               hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':')
        return std::nullopt;
    std::size_t at = 19;
    int ms = 0;
    if (at < text.size() && text[at] == '.') {
        std::size_t end = ++at;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        if (end == at) return std::nullopt;
        for (std::size_t i = at; i < at + 3; ++i) ms = ms * 10 + (i < end ? text[i] - '0' : 0);
        at = end;
    }
    if (at + 1 != text.size() || text[at] != 'Z') return std::nullopt;
    using namespace std::chrono;
    const year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                              std::chrono::day{static_cast<unsigned>(*day)}};
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    const auto moment = sys_days{date} + hours{*hour} + minutes{*minute} + seconds{*second} + milliseconds{ms};
    return duration_cast<milliseconds>(moment.time_since_epoch()).count();
}

FeedReading unusable(FeedSignature signature, int code, std::string description) {
    FeedReading r;
    r.signature = signature;
    r.error = UpdateError{code, std::move(description)};
    return r;
}

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
    const auto pa = parts(a), pb = parts(b);
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        std::string_view x = i < pa.size() ? pa[i] : "0", y = i < pb.size() ? pb[i] : "0";
        if (x.empty()) x = "0";
        if (y.empty()) y = "0";
        if (const int c = comparePart(x, y); c != 0) return c;
    }
    return 0;
}

FeedReading readFeed(std::string_view body, std::string_view publicKey) {
    if (sodium_init() < 0) return unusable(FeedSignature::notChecked, UpdateError::feedUnreadable, "No cryptography.");
    if (body.size() > maxFeedBytes)
        return unusable(FeedSignature::notChecked, UpdateError::feedUnreadable, "The update feed is too large.");
    const json envelope = json::parse(body, nullptr, false);
    const auto key = decodeBase64(publicKey);
    if (envelope.is_discarded() || !envelope.is_object() || !envelope.contains("feed") ||
        !envelope["feed"].is_string() || !envelope.contains("signature") || !envelope["signature"].is_string())
        return unusable(FeedSignature::failed, UpdateError::feedNotSigned, "The update feed is not signed.");
    const auto& document = envelope["feed"].get_ref<const std::string&>();
    const auto signature = decodeBase64(envelope["signature"].get_ref<const std::string&>());
    if (!key || key->size() != crypto_sign_PUBLICKEYBYTES || !signature || signature->size() != crypto_sign_BYTES ||
        crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()),
                                    reinterpret_cast<const unsigned char*>(document.data()), document.size(),
                                    reinterpret_cast<const unsigned char*>(key->data())) != 0)
        return unusable(FeedSignature::failed, UpdateError::feedNotSigned,
                        "The update feed's signature does not verify.");
    FeedReading reading;
    reading.signature = FeedSignature::verified;
    const json doc = json::parse(document, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("items") || !doc["items"].is_array())
        return unusable(FeedSignature::verified, UpdateError::feedUnreadable, "The update feed cannot be read.");
    for (const auto& j : doc["items"])
        if (auto i = item(j)) reading.items.push_back(std::move(*i));
    reading.sequence = sequenceOf(doc);
    if (const auto date = doc.find("date"); date != doc.end() && date->is_string())
        reading.date = date->get<std::string>();
    return reading;
}

std::optional<std::string> judgeFreshness(std::optional<std::int64_t> sequence, const std::optional<std::string>& date,
                                          std::optional<std::int64_t> highestSeen, std::int64_t nowMs) {
    if (!sequence) return "The update feed carries no valid sequence number.";
    const auto signedMs = date ? utcMs(*date) : std::nullopt;
    if (!signedMs) return "The update feed carries no valid date.";
    if (highestSeen && *sequence < *highestSeen)
        return "The update feed is older than one already read (sequence " + std::to_string(*sequence) + " after " +
               std::to_string(*highestSeen) + ").";
    if (nowMs - *signedMs > maxFeedAgeMs)
        return "The update feed is out of date: it was signed " + *date + ", more than 30 days ago.";
    return std::nullopt;
}

std::optional<UpdateItem> newestUpdate(const std::vector<UpdateItem>& items, std::string_view current) {
    std::optional<UpdateItem> best;
    for (const auto& i : items) {
        if (compareVersions(i.version, current) <= 0) continue;
        if (!best || compareVersions(i.version, best->version) > 0) best = i;
    }
    return best;
}

std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

}  // namespace Orbenvaile::updater
