#include "orbenvaile/client/functions/free_functions.hpp"

#include <sys/random.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <vector>

#include "orbenvaile/crypto/p256_deterministic.hpp"
#include "orbenvaile/session/text.hpp"
#include "orbenvaile/wire/base64.hpp"
#include "orbenvaile/wire/datagram.hpp"

namespace orbenvaile::client::functions {

namespace pw = session::password;

bool system_random(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const std::size_t want = std::min<std::size_t>(out.size() - done, 256);
        const ssize_t got = getrandom(out.data() + done, want, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::string core_version() { return std::string(kCoreVersion); }

std::int64_t recent_sign_in_ms() { return kRecentSignInMs; }

Result<std::uint32_t, model::EngineError> decode_heartbeat(ByteView datagram) {
    if (datagram.size() < wire::Datagram::heartbeat_size || datagram[0] != 2)
        return Err(model::EngineError{model::EngineError::Malformed{}});
    return (std::uint32_t{datagram[4]} << 24) | (std::uint32_t{datagram[5]} << 16) | (std::uint32_t{datagram[6]} << 8) |
           std::uint32_t{datagram[7]};
}

std::uint32_t heartbeat_round_trip(std::uint32_t highest_frame_id) {
    const Bytes encoded = wire::datagram::encode(wire::Datagram{wire::Datagram::Heartbeat{highest_frame_id}});
    auto decoded = decode_heartbeat(encoded);
    if (!decoded) throw std::logic_error("the wire code's heartbeat does not decode");
    return *decoded;
}

std::string device_id(ByteView public_key) { return session::sha256_hex(public_key); }

std::string new_call_id(const RandomFill& random) {
    std::array<std::uint8_t, 16> bytes{};
    if (!random(bytes)) throw RandomUnavailable();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (const auto b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

std::string new_guest_code(const RandomFill& random) {
    // 248 is the largest multiple of 31 not above 256: bytes from there on would favour the
    // alphabet's first characters.
    std::string out;
    out.reserve(9);
    for (int i = 0; i < 8; ++i) {
        std::uint8_t b = 0;
        do {
            if (!random(std::span<std::uint8_t>(&b, 1))) throw RandomUnavailable();
        } while (b >= 248);
        if (i == 4) out += '-';
        out += kGuestCodeAlphabet[b % kGuestCodeAlphabet.size()];
    }
    return out;
}

// --- Reading text ---------------------------------------------------------------------------

namespace {

// The text's code points, or nothing when it is not valid UTF-8.
std::optional<std::vector<UChar32>> code_points(std::string_view text) {
    std::vector<UChar32> out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c < 0) return std::nullopt;
        out.push_back(c);
    }
    return out;
}

std::string utf8(const std::vector<UChar32>& points, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) icu::UnicodeString(points[i]).toUTF8String(out);
    return out;
}

bool is_white_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

bool is_line_break(UChar32 c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%" and two hex digits give that byte; every other byte stays ("+" is not a space). A stray
// "%" or a result that is not UTF-8 fails.
std::optional<std::string> link_percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hex_digit(text[i + 1]);
        const int lo = hex_digit(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    if (!code_points(out)) return std::nullopt;
    return out;
}

std::optional<std::string> link_parameter(std::string_view query, std::string_view wanted) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t amp = query.find('&', start);
        const std::string_view pair = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        const std::size_t eq = pair.find('=');
        const auto key = link_percent_decode(pair.substr(0, eq));
        if (key && *key == wanted) {
            if (eq == std::string_view::npos) return std::nullopt;
            const auto value = link_percent_decode(pair.substr(eq + 1));
            if (!value) return std::nullopt;
            const auto points = code_points(*value);
            std::size_t from = 0, to = points->size();
            const auto trimmed = [](UChar32 c) { return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR; };
            while (from < to && trimmed((*points)[from])) ++from;
            while (to > from && trimmed((*points)[to - 1])) --to;
            if (from == to || to - from > 254) return std::nullopt;
            for (std::size_t i = from; i < to; ++i) {
                const UChar32 c = (*points)[i];
                const auto type = u_charType(c);
                if (is_line_break(c) || type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) return std::nullopt;
            }
            return utf8(*points, from, to);
        }
        if (amp == std::string_view::npos) return std::nullopt;
        start = amp + 1;
    }
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

model::GuestCodeParts parse_guest_code(std::string_view text) {
    model::GuestCodeParts parts;
    const auto points = code_points(text);
    std::string trimmed;
    if (points) {
        std::size_t from = 0, to = points->size();
        while (from < to && is_white_space((*points)[from])) ++from;
        while (to > from && is_white_space((*points)[to - 1])) --to;
        trimmed = utf8(*points, from, to);
    } else {
        trimmed = std::string(text);
    }
    const std::size_t at = trimmed.find('@');
    if (at == std::string::npos) {
        parts.code = std::move(trimmed);
        return parts;
    }
    parts.code = trimmed.substr(0, at);
    auto host_id = wire::base64::decode(std::string_view(trimmed).substr(at + 1));
    if (host_id && host_id->size() == 32) parts.host_id = std::move(*host_id);
    return parts;
}

std::optional<model::LinkTarget> parse_link(std::string_view url) {
    const auto points = code_points(url);
    if (!points) return std::nullopt;
    for (const UChar32 c : *points)
        if (is_white_space(c) || c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return std::nullopt;

    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || !ascii_equal_ignoring_case(url.substr(0, colon), "orbenvaile"))
        return std::nullopt;
    std::string_view rest = url.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return std::nullopt;
    rest.remove_prefix(2);
    rest = rest.substr(0, rest.find('#'));
    const std::size_t question = rest.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    const std::string_view address = rest.substr(0, question);
    const std::string_view query = rest.substr(question + 1);

    const std::string_view host_text = address.substr(0, address.find('/'));
    std::string host;
    icu::UnicodeString::fromUTF8(icu::StringPiece(host_text.data(), static_cast<std::int32_t>(host_text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(host);
    if (host == "mac") {
        auto name = link_parameter(query, "name");
        if (!name) return std::nullopt;
        return model::LinkTarget{model::LinkTarget::Mac{std::move(*name)}};
    }
    if (host == "call") {
        auto who = link_parameter(query, "who");
        if (!who) return std::nullopt;
        return model::LinkTarget{model::LinkTarget::Call{std::move(*who)}};
    }
    return std::nullopt;
}

// --- Password records -----------------------------------------------------------------------

bool password_record_is_set(const std::optional<Bytes>& stored) {
    if (!stored) return false;
    return pw::is_set(as_text(*stored));
}

bool password_record_matches(const std::optional<Bytes>& stored, std::string_view password) {
    if (!stored) return false;
    const auto record = pw::decode_record(as_text(*stored));
    return record && pw::matches(*record, password);
}

Result<Bytes, std::string> new_password_record(std::string_view password, const RandomFill& random) {
    Bytes salt(pw::kSaltLength);
    if (!random(salt)) return Err(std::string(kRandomUnavailable));
    auto record = pw::make_record(password, std::move(salt));
    if (!record) return Err(std::move(record).error());
    const std::string json = pw::encode_record(*record);
    return Bytes(json.begin(), json.end());
}

// --- Software keys --------------------------------------------------------------------------

crypto::Secret<32> new_p256_scalar(const RandomFill& random) {
    crypto::Secret<32> scalar;
    do {
        if (!random(scalar.span())) throw RandomUnavailable();
    } while (!crypto::p256_is_scalar(scalar.view()));
    return scalar;
}

std::shared_ptr<SoftwareSigner> software_signer(const RandomFill& random) {
    return SoftwareSigner::from_scalar(new_p256_scalar(random).view());
}

}  // namespace orbenvaile::client::functions
