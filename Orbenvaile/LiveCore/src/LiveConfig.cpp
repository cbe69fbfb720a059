#include "Orbenvaile/LiveCore/LiveConfig.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "OrbenvaileEngine/platform/AppleWebSignIn.hpp"

namespace Orbenvaile {

namespace {

using nlohmann::json;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// A text setting: a string, trimmed; anything else empty.
std::string text(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return std::string(trimmed(it->get_ref<const std::string&>()));
}

std::optional<std::string> optionalText(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return std::string(trimmed(it->get_ref<const std::string&>()));
}

// A number's integer part clamped into a port; anything that is not a number gives the default.
std::uint16_t port(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return LiveConfig::defaultRelayPort;
    constexpr std::int64_t top = std::numeric_limits<std::uint16_t>::max();
    if (it->is_number_unsigned()) return static_cast<std::uint16_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), top));
    if (it->is_number_integer()) return static_cast<std::uint16_t>(std::clamp<std::int64_t>(it->get<std::int64_t>(), 0, top));
    if (it->is_number_float()) {
        const double v = std::trunc(it->get<double>());
        if (!(v > 0)) return 0;
        return static_cast<std::uint16_t>(v >= static_cast<double>(top) ? top : v);
    }
    return LiveConfig::defaultRelayPort;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool urlCharacter(unsigned char c) {
    if (c <= 0x20 || c >= 0x7f) return false;
    switch (c) {
        case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}':
            return false;
        default:
            return true;
    }
}

// The path of an https address, without its query or fragment.
std::string_view pathOf(std::string_view address) {
    address.remove_prefix(std::min(address.size(), std::string_view("https://").size()));
    const std::size_t slash = address.find('/');
    if (slash == std::string_view::npos) return {};
    address.remove_prefix(slash);
    return address.substr(0, address.find_first_of("?#"));
}

}  // namespace

std::optional<std::vector<std::uint8_t>> relayKeyFromHex(std::string_view hex) {
    hex = trimmed(hex);
    if (hex.size() != 64) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(32);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexDigit(hex[i]);
        const int low = hexDigit(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

std::optional<std::string> httpsAddress(std::string_view address) {
    address = trimmed(address);
    constexpr std::string_view prefix = "https://";
    if (address.substr(0, prefix.size()) != prefix) return std::nullopt;
    for (const char c : address)
        if (!urlCharacter(static_cast<unsigned char>(c))) return std::nullopt;
    const std::string_view rest = address.substr(prefix.size());
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    const std::string_view host = authority.substr(authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
    if (host.empty() || host.front() == ':') return std::nullopt;
    return std::string(address);
}

bool LiveConfig::hasAppleSignIn() const {
    return hasBackend() && appleRedirectURI &&
           pathOf(*appleRedirectURI) == OrbenvaileEngine::platform::AppleWebSignIn::returnPath;
}

std::optional<std::string> LiveConfig::relayProblem() const {
    if (!relayHost.empty() && relayPublicKey) return std::nullopt;
    return std::string(relayNotConfigured);
}

LiveConfig LiveConfig::parse(std::string_view text) {
    LiveConfig config;
    const json root = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!root.is_object()) return config;
    config.relayHost = Orbenvaile::text(root, "RelayHost");
    config.relayPort = port(root, "RelayPort");
    config.relayPublicKey = relayKeyFromHex(Orbenvaile::text(root, "RelayPublicKey"));
    config.projectID = Orbenvaile::text(root, "ProjectID");
    config.projectNumber = Orbenvaile::text(root, "ProjectNumber");
    config.apiKey = Orbenvaile::text(root, "FirebaseAPIKey");
    config.googleClientID = Orbenvaile::text(root, "GoogleClientID");
    config.appleClientID = Orbenvaile::text(root, "AppleClientID");
    config.appleRedirectURI = httpsAddress(Orbenvaile::text(root, "AppleRedirectURI"));
    config.appleRevokeURL = httpsAddress(Orbenvaile::text(root, "AppleRevokeURL"));
    config.pushURL = httpsAddress(Orbenvaile::text(root, "PushURL"));
    config.telemetryServiceRoot = optionalText(root, "TelemetryServiceRoot");
    config.telemetryAppKey = optionalText(root, "TelemetryAppKey");
    if (const auto it = root.find("Endpoints"); it != root.end() && it->is_object()) {
        EndpointOverrides e;
        e.identityToolkit = optionalText(*it, "IdentityToolkit");
        e.secureToken = optionalText(*it, "SecureToken");
        e.firestore = optionalText(*it, "Firestore");
        e.googleAuthorization = optionalText(*it, "GoogleAuthorization");
        e.googleToken = optionalText(*it, "GoogleToken");
        e.tokenKeys = optionalText(*it, "TokenKeys");
        config.endpoints = e;
    }
    return config;
}

std::optional<std::filesystem::path> LiveConfig::findFile(const std::filesystem::path& programFolder) {
    std::error_code ec;
    for (const auto& candidate :
         {programFolder / fileName, programFolder / ".." / "share" / "orbenvaile" / fileName}) {
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate.lexically_normal();
    }
    return std::nullopt;
}

LiveConfig LiveConfig::load(const std::filesystem::path& programFolder) {
    const auto file = findFile(programFolder);
    if (!file) return {};
    std::ifstream in(*file, std::ios::binary);
    if (!in) return {};
    std::ostringstream contents;
    contents << in.rdbuf();
    if (!in && !in.eof()) return {};
    return parse(contents.str());
}

LiveConfig LiveConfig::load() {
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return load(program.parent_path());
}

std::string LiveOptions::dotted(std::string_view base) const {
    return instance ? std::string(base) + "." + *instance : std::string(base);
}

std::string LiveOptions::hyphenated(std::string_view base) const {
    return instance ? std::string(base) + "-" + *instance : std::string(base);
}

}  // namespace Orbenvaile
