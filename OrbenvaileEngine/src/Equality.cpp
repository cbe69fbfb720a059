#include "OrbenvaileEngine/Equality.hpp"

#include <cstring>
#include <limits>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>

namespace OrbenvaileEngine {
namespace {

const icu::Normalizer2& nfc() {
    UErrorCode error = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(error);
    if (U_FAILURE(error) || n == nullptr) coreFatalError("the Unicode normalisation data is missing");
    return *n;
}

}  // namespace

std::string normalizedText(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return std::string(text);
    const icu::StringPiece piece(text.data(), static_cast<std::int32_t>(text.size()));
    UErrorCode error = U_ZERO_ERROR;
    if (nfc().isNormalizedUTF8(piece, error) && U_SUCCESS(error)) return std::string(text);
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    error = U_ZERO_ERROR;
    nfc().normalizeUTF8(0, piece, sink, nullptr, error);
    return U_SUCCESS(error) ? out : std::string(text);
}

bool textsEquivalent(std::string_view a, std::string_view b) {
    return a == b || normalizedText(a) == normalizedText(b);
}

void Hasher::feed(std::uint64_t v) {
    std::uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
    feedBytes(bytes, sizeof bytes);
}

void Hasher::feedBytes(const std::uint8_t* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        state_ ^= bytes[i];
        state_ *= 0x100000001b3ULL;
    }
}

void hashInto(Hasher& h, const std::string& text) {
    const std::string normal = normalizedText(text);
    h.feed(normal.size());
    h.feedBytes(reinterpret_cast<const std::uint8_t*>(normal.data()), normal.size());
}

void hashInto(Hasher& h, const Data& bytes) {
    h.feed(bytes.size());
    h.feedBytes(bytes.data(), bytes.size());
}

void hashInto(Hasher& h, double v) {
    // -0 equals +0, so it hashes as +0.
    const double value = v == 0.0 ? 0.0 : v;
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    h.feed(bits);
}

std::string debugText(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

std::string debugText(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ", ";
        out += debugText(texts[i]);
    }
    return out + "]";
}

}  // namespace OrbenvaileEngine
