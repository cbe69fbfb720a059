// The backend settings of one installation and the switches of test runs. The settings come from
// "backend.json" beside the program, else from ../share/orbenvaile/ beside its folder; the
// program itself holds none of their values. Reading never fails: every problem leaves the field
// concerned at its default.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Orbenvaile/model/Values.hpp"

namespace Orbenvaile {

// Addresses that replace the hosted services' defaults (the stand-in in tests). Each one given is
// passed on as written; the account engine judges it.
struct EndpointOverrides {
    std::optional<std::string> identityToolkit;
    std::optional<std::string> secureToken;
    std::optional<std::string> firestore;
    std::optional<std::string> googleAuthorization;
    std::optional<std::string> googleToken;
    std::optional<std::string> tokenKeys;
    bool operator==(const EndpointOverrides&) const = default;
};

struct LiveConfig {
    static constexpr const char* fileName = "backend.json";
    static constexpr std::uint16_t defaultRelayPort = 3478;
    static constexpr const char* relayNotConfigured =
        "The relay is not configured in this build: only Macs on the same local network can reach this Mac.";

    std::string relayHost;
    std::uint16_t relayPort = defaultRelayPort;
    std::optional<std::vector<std::uint8_t>> relayPublicKey;  // exactly 32 bytes
    std::string projectID;
    std::string projectNumber;
    std::string apiKey;
    std::string googleClientID;
    // Sign in with Apple on the web: another service id than the product's own, when named, and
    // the return page registered for it.
    std::string appleClientID;
    std::optional<std::string> appleRedirectURI;  // https only
    std::optional<std::string> appleRevokeURL;    // https only
    std::optional<std::string> pushURL;         // https only
    std::optional<EndpointOverrides> endpoints;
    // The telemetry service; checked where it is used, absent when not set.
    std::optional<std::string> telemetryServiceRoot;
    std::optional<std::string> telemetryAppKey;
    bool operator==(const LiveConfig&) const = default;

    bool hasBackend() const { return !projectID.empty() && !projectNumber.empty() && !apiKey.empty(); }
    bool hasGoogleSignIn() const { return hasBackend() && !googleClientID.empty(); }
    // Sign in with Apple needs, besides the backend, a return page on its fixed path for Apple's
    // answer.
    bool hasAppleSignIn() const;
    std::optional<std::string> relayProblem() const;

    // The settings file of the program in `programFolder`: beside it, else in
    // ../share/orbenvaile/; none when neither exists.
    static std::optional<std::filesystem::path> findFile(const std::filesystem::path& programFolder);
    // Reads the file found for `programFolder`; the defaults when there is none or it is unusable.
    static LiveConfig load(const std::filesystem::path& programFolder);
    // The same for the running program's own folder.
    static LiveConfig load();
    // The settings a file's text holds.
    static LiveConfig parse(std::string_view json);
};

// A "RelayPublicKey" text: 64 hexadecimal characters give the 32 bytes; anything else none.
std::optional<std::vector<std::uint8_t>> relayKeyFromHex(std::string_view text);
// An address kept only when it is a well-formed address whose scheme is exactly "https".
std::optional<std::string> httpsAddress(std::string_view text);

// Switches for test and second-instance runs. Nothing sets them: they always hold these defaults.
struct LoopbackTarget {
    std::string host;
    std::uint16_t port = 0;
    std::vector<std::uint8_t> key;
    bool operator==(const LoopbackTarget&) const = default;
};

struct LiveOptions {
    std::optional<std::string> instance;
    bool loopbackHost = false;
    std::optional<ConsentAnswer> autoAnswer;
    std::optional<std::string> loopbackPassword;
    bool testPattern = false;
    std::optional<LoopbackTarget> loopbackView;
    std::string loopbackAs = "owner";
    double loopbackSeconds = 20.0;
    bool loopbackCall = false;
    bool loopbackViewer = false;
    bool testCamera = false;
    bool phoneRecord = false;
    bool testMicrophone = false;
    bool operator==(const LiveOptions&) const = default;

    // `base` with ".<instance>" appended for a second instance.
    std::string dotted(std::string_view base) const;
    // `base` with "-<instance>" appended for a second instance.
    std::string hyphenated(std::string_view base) const;
};

}  // namespace Orbenvaile
