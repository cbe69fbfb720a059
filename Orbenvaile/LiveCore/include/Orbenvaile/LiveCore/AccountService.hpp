// What the account side of the facade needs of the core's account engine, as a narrow interface:
// the engine plugs in behind it, tests use a fake. Every operation is awaited on the main
// executor and resumes there; failures throw AccountFailure.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "Orbenvaile/model/Values.hpp"
#include "dispatch/Async.hpp"

namespace Orbenvaile::live {

struct AccountInfo {
    std::string uid;
    std::optional<std::string> email;
    std::optional<std::string> displayName;
    std::optional<std::int64_t> signedInAtMs;
    bool operator==(const AccountInfo&) const = default;
};

// The account engine's error.
class AccountFailure : public std::exception {
public:
    enum class Kind { soleAdmin, network, refused, other, notSignedIn, recentSignInRequired };
    static AccountFailure soleAdmin(std::vector<std::string> teams) { return {Kind::soleAdmin, {}, std::move(teams)}; }
    static AccountFailure network(std::string reason) { return {Kind::network, std::move(reason), {}}; }
    static AccountFailure refused(std::string reason) { return {Kind::refused, std::move(reason), {}}; }
    static AccountFailure other(std::string reason) { return {Kind::other, std::move(reason), {}}; }
    static AccountFailure notSignedIn() { return {Kind::notSignedIn, "not signed in", {}}; }
    static AccountFailure recentSignInRequired() { return {Kind::recentSignInRequired, "recent sign-in required", {}}; }

    Kind kind() const { return kind_; }
    const std::string& reason() const { return reason_; }
    const std::vector<std::string>& teams() const { return teams_; }
    const char* what() const noexcept override { return reason_.c_str(); }

private:
    AccountFailure(Kind kind, std::string reason, std::vector<std::string> teams)
        : kind_(kind), reason_(std::move(reason)), teams_(std::move(teams)) {
        if (kind_ == Kind::soleAdmin) {
            reason_ = "sole admin of";
            for (const auto& t : teams_) reason_ += " " + t;
        }
    }
    Kind kind_;
    std::string reason_;
    std::vector<std::string> teams_;
};

struct MacPublication {
    std::string name;
    std::string address;
    std::uint16_t port = 0;
    std::vector<std::uint8_t> key;
    std::optional<std::string> build;
    bool ask = true;
    std::optional<std::string> status;
    bool away = false;
    bool hidden = false;
    bool allowsBrowsers = false;
    bool operator==(const MacPublication&) const = default;
};

struct MacRecord {
    std::string id;
    std::string owner;
    std::string name;
    std::string address;
    std::uint16_t port = 0;
    std::vector<std::uint8_t> key;
    bool online = false;
    bool usable = false;  // the directory's record is complete enough to connect to
    bool operator==(const MacRecord&) const = default;
};

struct PersonRecord {
    std::string id;
    bool ownMac = false;
    std::string uid;
    std::string name;
    std::optional<std::string> email;
    std::optional<std::string> deviceName;
    std::optional<std::string> build;
    bool online = false;
    bool away = false;
    bool inCall = false;
    std::optional<MacRecord> mac;
    bool operator==(const PersonRecord&) const = default;
};

struct TeamPersonRecord {
    std::string uid;
    std::optional<std::string> email;
    std::optional<std::string> name;
    std::string label;
    bool admin = false;
    bool operator==(const TeamPersonRecord&) const = default;
};

struct TeamRecord {
    std::string id;
    std::string name;
    std::vector<TeamPersonRecord> people;
    std::vector<std::string> macIds;
    bool operator==(const TeamRecord&) const = default;
};

struct InviteRecord {
    std::string group;
    std::string groupName;
    std::optional<std::string> invitedByEmail;
    bool operator==(const InviteRecord&) const = default;
};

struct PhoneRecord {
    std::string id;
    std::string owner;
    std::string name;
    std::uint16_t port = 0;
    std::vector<std::uint8_t> key = {};
    std::optional<std::string> build = {};
    bool operator==(const PhoneRecord&) const = default;
};

struct DirectorySnapshot {
    std::vector<MacRecord> myMacs;
    std::vector<TeamRecord> teams;
    std::vector<MacRecord> teamMacs;
    std::vector<InviteRecord> invites;
    std::vector<PersonRecord> people;
    std::vector<PhoneRecord> phones;
    bool operator==(const DirectorySnapshot&) const = default;
};

struct HandoverRecord {
    std::string group;
    std::string groupName;
    std::string successor;
    std::string successorLabel;
    bool operator==(const HandoverRecord&) const = default;
};

struct GoogleSignInStart {
    std::string url;
    std::string callbackScheme;
};

class AccountService {
public:
    template <class T = void>
    using Async = dispatch::Async<T>;
    virtual ~AccountService() = default;

    // The session a former run stored, without reaching the network.
    virtual std::optional<AccountInfo> current() = 0;
    virtual Async<AccountInfo> signIn(SignInProvider method, std::string idToken, std::optional<std::string> nonce) = 0;
    virtual Async<AccountInfo> googleFinish(std::string callbackUrl) = 0;
    // Synchronous; throws.
    virtual GoogleSignInStart googleStart() = 0;
    virtual Async<> publishDevice(std::vector<std::uint8_t> publicKey, std::string name) = 0;
    virtual Async<> removeMac(std::string id) = 0;
    // Drops the stored session.
    virtual void signOut() = 0;

    virtual Async<> publishMac(MacPublication mac) = 0;
    virtual Async<DirectorySnapshot> snapshot(std::optional<std::string> thisMacId) = 0;

    virtual Async<> createTeam(std::string name) = 0;
    virtual Async<> invite(std::string teamId, std::string email) = 0;
    virtual Async<> setAdmin(std::string teamId, std::string uid, bool admin) = 0;
    virtual Async<> acceptInvite(std::string group) = 0;
    virtual Async<> declineInvite(std::string group) = 0;

    virtual Async<std::vector<HandoverRecord>> handovers() = 0;
    virtual Async<std::string> idToken() = 0;
    virtual Async<> deleteAccount(bool handingOver) = 0;
};

// The account's Sign in with Apple grant revoked at the product's backend; true only for an
// answer of 200. Never throws.
class AppleRevoker {
public:
    virtual ~AppleRevoker() = default;
    virtual dispatch::Async<bool> revoke(std::string code, std::optional<std::string> clientID, std::string idToken,
                                         std::string url) = 0;
};

}  // namespace Orbenvaile::live
