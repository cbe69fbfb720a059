#include "Orbenvaile/LiveCore/LiveAccount.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "Orbenvaile/LiveCore/LiveCore.hpp"
#include "Orbenvaile/LiveLog/CleanText.hpp"
#include "OrbenvaileEngine/platform/WebAuthenticator.hpp"
#include "orbenvaile/client/functions/free_functions.hpp"

namespace Orbenvaile::live {

using dispatch::Async;

namespace {

template <class T>
Async<T> translated(Async<T> task) {
    try {
        co_return co_await std::move(task);
    } catch (...) {
        throw LiveCore::describe(std::current_exception());
    }
}

Async<> translated(Async<> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        throw LiveCore::describe(std::current_exception());
    }
}

// Lower case, then canonical composition, so that texts compare as people read them.
std::string folded(const std::string& text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
    s.toLower(icu::Locale::getRoot());
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_SUCCESS(status)) {
        icu::UnicodeString normal = nfc->normalize(s, status);
        if (U_SUCCESS(status)) s = normal;
    }
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::string lowerASCII(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text;
}

std::string describeText(std::exception_ptr error) { return LiveCore::describe(std::move(error)).message(); }

}  // namespace

Person personFrom(const PersonRecord& r) {
    Person p;
    p.id = r.id;
    p.name = r.ownMac && r.deviceName ? *r.deviceName : r.name;
    p.email = r.email;
    p.uid = r.uid;
    p.deviceName = r.deviceName;
    p.appBuild = r.build;
    p.isAway = r.away;
    if (r.inCall) p.callID = "call-" + r.uid;
    p.isOnline = r.online;
    return p;
}

TeamMember memberFrom(const TeamPersonRecord& r) {
    TeamMember m;
    m.uid = r.uid;
    m.email = r.email.value_or("");
    m.name = r.name ? *r.name : r.label;
    m.role = r.admin ? TeamRole::admin : TeamRole::member;
    return m;
}

struct LiveAccount::Tasks {
    dispatch::Timer poll;
    dispatch::Timer publish;
    dispatch::Timer away;
    std::uint64_t pollGeneration = 0;
};

LiveAccount::LiveAccount(Deps deps) : deps_(std::move(deps)) {}

LiveAccount::~LiveAccount() { owner_.invalidate(); }

void LiveAccount::emitSession() {
    if (deps_.post) deps_.post(events::Session{session_});
}

void LiveAccount::log(const std::string& line) const {
    if (deps_.log) deps_.log(line);
}

std::string LiveAccount::computerName() const {
    return deps_.computerName ? deps_.computerName() : std::string(thisMac);
}

std::optional<std::string> LiveAccount::signInNotice() const {
    // Where neither way can sign in, sign-in is not set up at all.
    if (!deps_.config.hasAppleSignIn() && !deps_.config.hasGoogleSignIn()) return std::string(notSetUp);
    if (!deps_.config.hasGoogleSignIn()) return std::string(appleOnly);
    return std::nullopt;
}

// --- session -------------------------------------------------------------------------------

Async<> LiveAccount::start() {
    session_.notice = deps_.startupProblem ? deps_.startupProblem : signInNotice();
    session_.deviceID = deps_.thisMacID.value_or("");
    if (deps_.hooks.reloadAllowedPeople) co_await deps_.hooks.reloadAllowedPeople();
    if (deps_.hooks.loadMissedCalls) deps_.hooks.loadMissedCalls();
    std::optional<AccountInfo> stored;
    if (deps_.account) stored = deps_.account->current();
    if (stored) {
        session_.state = SessionState::restoring;
        session_.connection = ConnectionState::connecting;
        emitSession();
        co_await didSignIn(*stored);
        co_return;
    }
    session_.state = SessionState::signedOut;
    emitSession();
}

Async<> LiveAccount::signIn(SignInCredential credential) {
    if (!deps_.account) throw CoreError::other(deps_.startupProblem.value_or(unavailable));
    if (!deps_.config.hasBackend()) throw CoreError::notAllowed(notSetUp);
    const bool wasSignedIn = accountInfo_.has_value();
    if (!wasSignedIn) {
        session_.state = SessionState::signingIn;
        emitSession();
    }
    std::optional<AccountInfo> info;
    std::exception_ptr failure;
    try {
        if (credential.callbackURL)
            info = co_await deps_.account->googleFinish(*credential.callbackURL);
        else
            info = co_await deps_.account->signIn(credential.provider, credential.idToken, credential.nonce);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!wasSignedIn) {
            session_.state = SessionState::signedOut;
            emitSession();
        }
        throw LiveCore::describe(failure);
    }
    const bool apple = credential.provider == SignInProvider::apple;
    if (deps_.writeDefault) deps_.writeDefault(providerKey, apple ? "apple" : "google");
    if (apple && credential.authorizationCode)
        appleCode_ = AppleCode{*credential.authorizationCode, nowMs(), credential.appleClientID};
    if (wasSignedIn) {
        accountInfo_ = std::move(*info);  // a renewed sign-in of the account already here
        co_return;
    }
    co_await didSignIn(std::move(*info));
}

GoogleSignInStart LiveAccount::googleSignInStart() {
    if (!deps_.account) throw CoreError::other(unavailable);
    GoogleSignInStart start = deps_.account->googleStart();
    if (!OrbenvaileEngine::platform::schemeOf(start.url) ||
        start.url.find_first_of(" \t\r\n") != std::string::npos)
        throw CoreError::other(googleCouldNotStart);
    return start;
}

Async<> LiveAccount::didSignIn(AccountInfo info) {
    accountInfo_ = info;
    const auto stored = deps_.readDefault ? deps_.readDefault(providerKey) : std::nullopt;
    Account account;
    account.uid = info.uid;
    if (info.displayName && !info.displayName->empty())
        account.name = *info.displayName;
    else if (info.email && !info.email->empty())
        account.name = *info.email;
    else
        account.name = "Me";
    account.email = info.email.value_or("");
    account.provider = stored == std::optional<std::string>("apple") ? SignInProvider::apple : SignInProvider::google;
    session_.account = account;
    session_.connection = ConnectionState::connecting;
    emitSession();
    if (deps_.identityKey && deps_.account) {
        std::exception_ptr failure;
        try {
            co_await deps_.account->publishDevice(*deps_.identityKey, computerName());
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) log("publish device: " + describeText(failure));
    }
    if (deps_.hooks.startHosting)
        deps_.hooks.startHosting(accountInfo_ ? std::optional<std::string>(accountInfo_->uid) : std::nullopt);
    co_await refreshDirectory();
    // A refused session has signed out meanwhile; an unreachable service is tried again by the tasks.
    if (accountInfo_ && accountInfo_->uid == info.uid) startDirectoryTasks();
}

Async<> LiveAccount::signOut() {
    stopDirectoryTasks();
    if (deps_.hooks.viewerIDs && deps_.hooks.endViewer)
        for (const auto& id : deps_.hooks.viewerIDs()) deps_.hooks.endViewer(id);
    if (deps_.hooks.hangUp) deps_.hooks.hangUp();
    if (deps_.hooks.stopHosting) deps_.hooks.stopHosting();
    if (deps_.account) {
        if (deps_.thisMacID) {
            try {
                co_await deps_.account->removeMac(*deps_.thisMacID);
            } catch (...) {
                // Left to expire in the directory: the sign-out goes on.
            }
        }
        deps_.account->signOut();
    }
    endSignedIn(signInNotice());
}

void LiveAccount::endSignedIn(std::optional<std::string> notice) {
    accountInfo_.reset();
    appleCode_.reset();
    directory_.reset();
    directoryReadAtMs_.reset();
    lastPublished_.reset();
    people_.clear();
    macs_.clear();
    phones_.clear();
    if (deps_.post) deps_.post(events::People{});
    session_ = SessionSnapshot{};
    session_.deviceID = deps_.thisMacID.value_or("");
    session_.notice = std::move(notice);
    emitSession();
}

bool LiveAccount::refusesSession(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const AccountFailure& e) {
        return e.kind() == AccountFailure::Kind::notSignedIn;
    } catch (const CoreError& e) {
        return e.kind() == CoreError::Kind::notSignedIn;
    } catch (...) {
    }
    return false;
}

AccountService& LiveAccount::signedInAccount() {
    if (!deps_.account || !accountInfo_) throw CoreError::notSignedIn();
    return *deps_.account;
}

// --- this computer's record ----------------------------------------------------------------------

Async<> LiveAccount::publishThisMac(bool force) {
    if (!deps_.account || !accountInfo_ || !deps_.identityKey) co_return;
    const auto port = deps_.hooks.hostControlPort ? deps_.hooks.hostControlPort() : std::nullopt;
    if (!port) co_return;
    MacPublication mac;
    mac.name = computerName();
    mac.address = (deps_.localAddress ? deps_.localAddress() : std::nullopt).value_or("127.0.0.1");
    mac.port = *port;
    mac.key = *deps_.identityKey;
    mac.build = deps_.build;
    mac.ask = true;
    if (deps_.hooks.callConnected && deps_.hooks.callConnected()) mac.status = "call";
    mac.away = session_.isAway;
    mac.hidden = hiddenFromOthers_;
    mac.allowsBrowsers = allowsBrowsers_;
    if (!force && lastPublished_ == mac) co_return;
    std::exception_ptr failure;
    try {
        co_await deps_.account->publishMac(mac);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        lastPublished_ = mac;
        setListingProblem(std::nullopt);
        co_return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const AccountFailure& e) {
        if (e.kind() == AccountFailure::Kind::refused) {
            log("publish this Mac: " + e.reason());
            setListingProblem(e.reason());
            co_return;
        }
    } catch (...) {
    }
    log("publish this Mac: " + describeText(failure));
}

void LiveAccount::setListingProblem(std::optional<std::string> problem) {
    if (problem) problem = cleanText(*problem, 200, true);
    if (problem == session_.listingProblem) return;
    session_.listingProblem = std::move(problem);
    emitSession();
}

// --- teams -----------------------------------------------------------------------------------

Async<> LiveAccount::createTeam(std::string name) {
    AccountService& account = signedInAccount();
    co_await translated(account.createTeam(std::move(name)));
    co_await refreshDirectory();
    co_await publishThisMac(true);
}

Async<> LiveAccount::invite(std::string email) {
    AccountService& account = signedInAccount();
    if (!session_.team) throw CoreError::notAllowed(createTeamFirst);
    co_await translated(account.invite(session_.team->id, email));
    auto& pending = session_.pendingInvites;
    if (std::find(pending.begin(), pending.end(), email) == pending.end()) pending.push_back(email);
    emitSession();
}

Async<> LiveAccount::withdrawInvite(std::string email) {
    auto& pending = session_.pendingInvites;
    pending.erase(std::remove(pending.begin(), pending.end(), email), pending.end());
    emitSession();
    throw CoreError::notAllowed("An invitation cannot be withdrawn yet: it stays valid until " + email +
                                " answers it.");
    co_return;
}

Async<> LiveAccount::setRole(std::string uid, TeamRole role) {
    AccountService& account = signedInAccount();
    if (!session_.team) co_return;
    co_await translated(account.setAdmin(session_.team->id, std::move(uid), role == TeamRole::admin));
    co_await refreshDirectory();
}

Async<> LiveAccount::acceptInvite(std::string teamID) {
    AccountService& account = signedInAccount();
    co_await translated(account.acceptInvite(std::move(teamID)));
    co_await refreshDirectory();
    co_await publishThisMac(true);
}

Async<> LiveAccount::declineInvite(std::string teamID) {
    AccountService& account = signedInAccount();
    co_await translated(account.declineInvite(std::move(teamID)));
    co_await refreshDirectory();
}

// --- deletion ------------------------------------------------------------------------------

Async<> LiveAccount::deleteAccount() {
    AccountService& account = signedInAccount();
    const bool confirmed = handoverConfirmedUntilMs_ && *handoverConfirmedUntilMs_ > nowMs();
    // Teams go to successors only when the person saw who they are: a list that could not be read
    // was never shown, so then the core refuses for any team left without an admin.
    bool handingOver = true;
    if (!confirmed) {
        std::vector<HandoverRecord> list;
        try {
            list = co_await account.handovers();
        } catch (...) {
            handingOver = false;
        }
        if (!list.empty()) {
            handoverConfirmedUntilMs_ = nowMs() + handoverWindowMs;
            std::string text;
            for (const auto& h : list) text += (text.empty() ? "" : "; ") + h.successorLabel + " becomes admin of " + h.groupName;
            throw CoreError::notAllowed(text + ". Choose Delete Account again to confirm.");
        }
    }
    bool notice = false;
    if (session_.account && session_.account->provider == SignInProvider::apple) {
        if (!deps_.config.appleRevokeURL) {
            notice = true;
        } else {
            if (!appleCode_ || nowMs() - appleCode_->issuedMs >= appleCodeLimitMs) throw CoreError::recentSignInRequired();
            const AppleCode code = *appleCode_;
            appleCode_.reset();  // a code is good once
            std::optional<std::string> token;
            try {
                token = co_await account.idToken();
            } catch (...) {
            }
            if (!token || !deps_.revoker)
                notice = true;
            else
                notice = !co_await deps_.revoker->revoke(code.code, code.clientID, *token, *deps_.config.appleRevokeURL);
        }
    }
    std::exception_ptr failure;
    try {
        co_await account.deleteAccount(handingOver);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) throw LiveCore::describe(failure);
    handoverConfirmedUntilMs_.reset();
    co_await signOut();
    if (notice && deps_.post) deps_.post(events::Failure{appleNotice});
}

// --- directory tasks ---------------------------------------------------------------------------

Async<> LiveAccount::setDirectoryVisible(bool visible) {
    if (visible == directoryVisible_) co_return;
    directoryVisible_ = visible;
    if (!tasks_) co_return;
    restartPollTask();
    const std::int64_t now = nowMs();
    if (visible && (!directoryReadAtMs_ || now - *directoryReadAtMs_ >= 2000 || *directoryReadAtMs_ > now))
        co_await refreshDirectory();
}

void LiveAccount::startDirectoryTasks() {
    if (!tasks_) tasks_ = std::make_unique<Tasks>();
    const std::uint64_t generation = ++generation_;
    restartPollTask();
    tasks_->publish.cancel();
    auto alive = owner_.ref();
    deps_.main.post([this, alive, generation] {
        if (alive) publishPass(generation);
    });
    tasks_->away = deps_.main.every(awayCheck, [this] { awayPass(); });
}

void LiveAccount::stopDirectoryTasks() {
    ++generation_;
    tasks_.reset();
}

void LiveAccount::restartPollTask() {
    if (!tasks_) return;
    const std::uint64_t generation = ++tasks_->pollGeneration;
    const dispatch::Micros interval = directoryVisible_ ? visiblePoll : hiddenPoll;
    tasks_->poll = deps_.main.after(interval, [this, generation] { pollPass(generation); });
}

void LiveAccount::pollPass(std::uint64_t generation) {
    if (!tasks_ || tasks_->pollGeneration != generation) return;
    const dispatch::Micros interval = directoryVisible_ ? visiblePoll : hiddenPoll;
    const std::uint64_t tasksGeneration = generation_;
    dispatch::spawn([](LiveAccount* self, std::uint64_t generation, std::uint64_t tasksGeneration,
                       dispatch::Micros interval) -> Async<> {
        co_await self->refreshDirectory();
        if (!self->tasks_ || self->generation_ != tasksGeneration || self->tasks_->pollGeneration != generation)
            co_return;
        self->tasks_->poll = self->deps_.main.after(interval, [self, generation] { self->pollPass(generation); });
    }(this, generation, tasksGeneration, interval));
}

void LiveAccount::publishPass(std::uint64_t generation) {
    if (!tasks_ || generation_ != generation) return;
    dispatch::spawn([](LiveAccount* self, std::uint64_t generation) -> Async<> {
        co_await self->publishThisMac(true);
        if (!self->tasks_ || self->generation_ != generation) co_return;
        self->tasks_->publish =
            self->deps_.main.after(publishInterval, [self, generation] { self->publishPass(generation); });
    }(this, generation));
}

void LiveAccount::awayPass() {
    const auto idle = deps_.idleSeconds ? deps_.idleSeconds() : std::nullopt;
    const bool away = idle && *idle >= awayAfterSeconds;
    if (away == session_.isAway) return;
    session_.isAway = away;
    emitSession();
    dispatch::spawn(publishThisMac(false));
}

Async<> LiveAccount::setAllowsBrowsers(bool allows) {
    allowsBrowsers_ = allows;
    if (deps_.hooks.setHostBrowsers) deps_.hooks.setHostBrowsers(allows);
    co_await publishThisMac(false);
}

Async<std::optional<LinkProposal>> LiveAccount::open(std::string link) {
    const auto target = orbenvaile::client::functions::parse_link(link);
    if (!target) co_return std::nullopt;
    const std::int64_t now = nowMs();
    if (!directoryReadAtMs_ || now - *directoryReadAtMs_ >= 10'000 || *directoryReadAtMs_ > now)
        co_await refreshDirectory();
    if (const auto* mac = std::get_if<orbenvaile::model::LinkTarget::Mac>(&target->value)) {
        const std::string name = folded(mac->name);
        for (const auto& p : people_) {
            bool match = p.deviceName && folded(*p.deviceName) == name;
            if (!match) {
                const auto it = macs_.find(p.id);
                match = it != macs_.end() && folded(it->second.address) == name;
            }
            if (match) co_return LinkProposal{p, false};
        }
        co_return std::nullopt;
    }
    const std::string who = folded(std::get<orbenvaile::model::LinkTarget::Call>(target->value).who);
    const std::optional<std::string> me = accountInfo_ ? std::optional(accountInfo_->uid) : std::nullopt;
    for (const auto& p : people_)
        if (p.email && folded(*p.email) == who && p.uid != me) co_return LinkProposal{p, true};
    co_return std::nullopt;
}

// --- the directory read ----------------------------------------------------------------------

Async<> LiveAccount::refreshDirectory() {
    if (!deps_.account || !accountInfo_) co_return;
    const std::string uid = accountInfo_->uid;
    const std::optional<std::string> device = deps_.thisMacID;
    std::optional<DirectorySnapshot> snapshot;
    std::exception_ptr failure;
    try {
        snapshot = co_await deps_.account->snapshot(device);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        applyDirectory(*snapshot, uid, device);
        co_return;
    }
    // A secret store that cannot be read (a keyring gone or locked) hides the saved sign-in
    // without refusing it: the reads go on until the store answers again.
    const auto storeProblem = deps_.secretStoreProblem ? deps_.secretStoreProblem() : std::nullopt;
    if (refusesSession(failure) && storeProblem) log("directory: the saved sign-in cannot be read: " + *storeProblem);
    if (refusesSession(failure) && !storeProblem && accountInfo_ && accountInfo_->uid == uid) {
        // The saved sign-in is refused for good: waiting would never end it. Everything it
        // carried stops and the person is asked to sign in again, with the reason.
        log("directory: " + describeText(failure) + ": signing out");
        stopDirectoryTasks();
        if (deps_.hooks.viewerIDs && deps_.hooks.endViewer)
            for (const auto& id : deps_.hooks.viewerIDs()) deps_.hooks.endViewer(id);
        if (deps_.hooks.hangUp) deps_.hooks.hangUp();
        if (deps_.hooks.stopHosting) deps_.hooks.stopHosting();
        if (deps_.account) deps_.account->signOut();
        endSignedIn(std::string(sessionRefusedNotice));
        co_return;
    }
    directoryReadFailed(failure);
}

void LiveAccount::applyDirectory(const DirectorySnapshot& snapshot, const std::string& readFor,
                                 const std::optional<std::string>& deviceID) {
    if (!accountInfo_ || accountInfo_->uid != readFor) return;  // an answer for an account gone since
    directoryReadAtMs_ = nowMs();
    directory_ = snapshot;
    std::vector<Person> people;
    std::map<std::string, MacRecord> macs;
    for (const auto& r : snapshot.people) {
        people.push_back(personFrom(r));
        if (r.online && r.mac) macs[r.id] = *r.mac;
    }
    macs_ = std::move(macs);
    std::map<std::string, std::vector<PhoneRecord>> phones;
    for (const auto& p : snapshot.phones) phones[p.owner].push_back(p);
    phones_ = std::move(phones);
    if (people != people_) {
        people_ = std::move(people);
        if (deps_.post) deps_.post(events::People{people_});
    }

    SessionSnapshot s = session_;
    s.connection = ConnectionState::online;
    if (snapshot.teams.empty()) {
        s.state = SessionState::noTeam;
        s.team.reset();
        s.members.clear();
        s.role = TeamRole::member;
    } else {
        const TeamRecord& team = snapshot.teams.front();
        s.state = SessionState::ready;
        s.team = Team{team.id, team.name};
        s.members.clear();
        s.role = TeamRole::member;
        for (const auto& person : team.people) {
            s.members.push_back(memberFrom(person));
            if (person.uid == readFor && person.admin) s.role = TeamRole::admin;
        }
    }
    std::vector<std::string> pending;
    for (const auto& address : s.pendingInvites) {
        const std::string lower = lowerASCII(folded(address));
        const bool joined = std::any_of(s.members.begin(), s.members.end(), [&](const TeamMember& m) {
            return !m.email.empty() && lowerASCII(folded(m.email)) == lower;
        });
        if (!joined) pending.push_back(address);
    }
    s.pendingInvites = std::move(pending);
    s.canCreateTeam = true;
    s.invites.clear();
    for (const auto& i : snapshot.invites) s.invites.push_back(TeamInvite{i.group, i.groupName, i.invitedByEmail});
    s.deviceID = deviceID.value_or("");
    if (s != session_) {
        session_ = std::move(s);
        emitSession();
    }
    if (deps_.hooks.directoryRead) deps_.hooks.directoryRead();
}

void LiveAccount::directoryReadFailed(std::exception_ptr error) {
    log("directory: " + describeText(error));
    if (session_.connection == ConnectionState::offline) return;
    session_.connection = ConnectionState::offline;
    emitSession();
}

}  // namespace Orbenvaile::live
