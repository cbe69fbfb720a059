// The account side of the facade: the session snapshot with start, sign-in and sign-out, this
// computer's directory record, teams and invitations, account deletion with the Apple grant's
// revocation, the directory tasks (kit timers), the directory read's result and link lookups.
// Main executor only. It lives as long as the facade, which lives until the process ends.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Orbenvaile/LiveCore/AccountService.hpp"
#include "Orbenvaile/LiveCore/LiveConfig.hpp"
#include "Orbenvaile/model/Core.hpp"
#include "dispatch/Executor.hpp"
#include "dispatch/WeakOwner.hpp"

namespace Orbenvaile::live {

// The Apple authorisation code of the last Sign in with Apple.
struct AppleCode {
    std::string code;
    std::int64_t issuedMs = 0;
    std::optional<std::string> clientID;
    bool operator==(const AppleCode&) const = default;
};

class LiveAccount {
public:
    static constexpr const char* notSetUp = "Sign-in is not set up in this build of Orbenvaile yet.";
    static constexpr const char* appleOnly = "Google sign-in is not available in this build yet; Sign in with Apple is.";
    static constexpr const char* unavailable = "Sign-in is not available.";
    static constexpr const char* googleCouldNotStart = "Google sign-in could not start.";
    static constexpr const char* thisMac = "This Mac";
    static constexpr const char* createTeamFirst = "Create a team first.";
    static constexpr const char* providerKey = "liveSignInProvider";
    // The sign-in view's notice after the account service refused the saved sign-in for good.
    static constexpr const char* sessionRefusedNotice =
        "You were signed out: the account service no longer accepts this sign-in. The account may have been "
        "disabled or deleted, or its sign-in withdrawn. Sign in again to continue.";
    static constexpr const char* appleNotice =
        "Your Orbenvaile account is deleted. To also remove Orbenvaile from your Apple Account, open System Settings > "
        "Apple Account > Sign in with Apple and choose Stop Using.";

    static constexpr dispatch::Micros visiblePoll = 5'000'000;
    static constexpr dispatch::Micros hiddenPoll = 120'000'000;
    static constexpr dispatch::Micros publishInterval = 300'000'000;
    static constexpr dispatch::Micros awayCheck = 30'000'000;
    static constexpr double awayAfterSeconds = 600;
    static constexpr std::int64_t handoverWindowMs = 120'000;
    static constexpr std::int64_t appleCodeLimitMs = 240'000;

    // What the rest of the facade does for the account side; unset ones do nothing.
    struct Hooks {
        // Starts hosting, carrying the signed-in account's uid when there is one.
        std::function<void(const std::optional<std::string>& accountUid)> startHosting;
        std::function<void()> stopHosting;
        // The host engine's control port; none while this computer is not hosted.
        std::function<std::optional<std::uint16_t>()> hostControlPort;
        // Gives a running host engine the policy with this browser setting.
        std::function<void(bool allowsBrowsers)> setHostBrowsers;
        std::function<dispatch::Async<>()> reloadAllowedPeople;
        std::function<void()> loadMissedCalls;
        std::function<std::vector<std::string>()> viewerIDs;
        std::function<void(const std::string&)> endViewer;
        std::function<void()> hangUp;
        std::function<bool()> callConnected;
        // After every read of the directory, its entries in place.
        std::function<void()> directoryRead;
    };

    struct Deps {
        dispatch::Executor& main;
        const dispatch::Clock& clock;
        AccountService* account = nullptr;  // none when the engine could not be made
        AppleRevoker* revoker = nullptr;
        LiveConfig config = {};
        std::optional<std::vector<std::uint8_t>> identityKey = {};  // this computer's device key
        std::optional<std::string> thisMacID = {};
        std::optional<std::string> startupProblem = {};
        std::string build = "0";
        std::function<void(CoreEvent)> post = {};
        std::function<void(const std::string&)> log = {};
        std::function<std::optional<std::string>(const std::string&)> readDefault = {};
        std::function<void(const std::string&, const std::string&)> writeDefault = {};
        std::function<std::string()> computerName = {};
        std::function<std::optional<std::string>()> localAddress = {};
        // Seconds since the last input of the session; none when unknown (never away then).
        std::function<std::optional<double>()> idleSeconds = {};
        // Why the secret store's last read failed; none when it answered. A refused session while
        // it fails is the store's failure, not a sign-out.
        std::function<std::optional<std::string>()> secretStoreProblem = {};
        Hooks hooks = {};
    };

    explicit LiveAccount(Deps deps);
    ~LiveAccount();
    LiveAccount(const LiveAccount&) = delete;
    LiveAccount& operator=(const LiveAccount&) = delete;

    // State, for the rest of the facade.
    const SessionSnapshot& session() const { return session_; }
    const std::optional<AccountInfo>& accountInfo() const { return accountInfo_; }
    const std::optional<DirectorySnapshot>& directory() const { return directory_; }
    const std::vector<Person>& people() const { return people_; }
    const std::map<std::string, MacRecord>& macs() const { return macs_; }
    // This computer's device key; none without one.
    const std::optional<std::vector<std::uint8_t>>& identityKey() const { return deps_.identityKey; }
    // When the directory was last read (wall ms); none before the first read.
    std::optional<std::int64_t> directoryReadAt() const { return directoryReadAtMs_; }
    const std::map<std::string, std::vector<PhoneRecord>>& phones() const { return phones_; }
    const std::optional<MacPublication>& lastPublished() const { return lastPublished_; }
    const std::optional<AppleCode>& appleCode() const { return appleCode_; }
    bool directoryTasksRunning() const { return tasks_ != nullptr; }
    bool directoryVisible() const { return directoryVisible_; }
    bool hiddenFromOthers() const { return hiddenFromOthers_; }
    bool allowsBrowsers() const { return allowsBrowsers_; }
    void setHiddenFromOthers(bool hidden) { hiddenFromOthers_ = hidden; }

    // The notice of the sign-in view for this configuration.
    std::optional<std::string> signInNotice() const;

    dispatch::Async<> start();
    dispatch::Async<> signIn(SignInCredential credential);
    GoogleSignInStart googleSignInStart();  // throws CoreError or the engine's error
    dispatch::Async<> didSignIn(AccountInfo info);
    dispatch::Async<> signOut();
    // The engine while signed in; throws CoreError::notSignedIn otherwise.
    AccountService& signedInAccount();

    dispatch::Async<> publishThisMac(bool force);
    void setListingProblem(std::optional<std::string> problem);

    dispatch::Async<> createTeam(std::string name);
    dispatch::Async<> invite(std::string email);
    dispatch::Async<> withdrawInvite(std::string email);
    dispatch::Async<> setRole(std::string uid, TeamRole role);
    dispatch::Async<> acceptInvite(std::string teamID);
    dispatch::Async<> declineInvite(std::string teamID);
    dispatch::Async<> deleteAccount();

    dispatch::Async<> setDirectoryVisible(bool visible);
    void startDirectoryTasks();
    void stopDirectoryTasks();
    void restartPollTask();
    dispatch::Async<> setAllowsBrowsers(bool allows);
    dispatch::Async<std::optional<LinkProposal>> open(std::string link);

    dispatch::Async<> refreshDirectory();
    void applyDirectory(const DirectorySnapshot& snapshot, const std::string& readFor,
                        const std::optional<std::string>& deviceID);
    void directoryReadFailed(std::exception_ptr error);

private:
    // Whether the failure is the account service refusing this sign-in for good (the renewal
    // refused, the account disabled or deleted), as opposed to not being reachable.
    static bool refusesSession(std::exception_ptr error);
    // Ends everything the sign-in carried and publishes the signed-out session with `notice`.
    void endSignedIn(std::optional<std::string> notice);
    struct Tasks;
    void emitSession();
    void log(const std::string& line) const;
    std::string computerName() const;
    std::int64_t nowMs() const { return deps_.clock.wallMs(); }
    void pollPass(std::uint64_t generation);
    void publishPass(std::uint64_t generation);
    void awayPass();

    Deps deps_;
    SessionSnapshot session_;
    std::optional<AccountInfo> accountInfo_;
    std::optional<DirectorySnapshot> directory_;
    std::vector<Person> people_;
    std::map<std::string, MacRecord> macs_;
    std::map<std::string, std::vector<PhoneRecord>> phones_;
    std::optional<std::int64_t> directoryReadAtMs_;
    std::optional<MacPublication> lastPublished_;
    std::optional<AppleCode> appleCode_;
    std::optional<std::int64_t> handoverConfirmedUntilMs_;
    bool directoryVisible_ = false;
    bool hiddenFromOthers_ = false;
    bool allowsBrowsers_ = false;
    std::unique_ptr<Tasks> tasks_;
    std::uint64_t generation_ = 0;
    dispatch::WeakOwner owner_;
};

// Person entries of a directory read.
Person personFrom(const PersonRecord& record);
TeamMember memberFrom(const TeamPersonRecord& record);

// The IPv4 address published for this computer among (interface, address) pairs of interfaces that
// are up, running and not loopback: the first on an interface whose name begins with "en", else
// the first; none when there is none.
std::optional<std::string> chooseIPv4(const std::vector<std::pair<std::string, std::string>>& candidates);
// The system's interfaces through getifaddrs.
std::optional<std::string> localIPv4Address();
// PRETTY_HOSTNAME of the machine-info text, else the host name, else "This Mac".
std::string computerNameFrom(const std::optional<std::string>& machineInfo, const std::optional<std::string>& hostName);
std::string computerName();

}  // namespace Orbenvaile::live
