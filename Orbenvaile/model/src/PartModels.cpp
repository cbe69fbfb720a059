#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "Orbenvaile/model/AppModel.hpp"

namespace Orbenvaile {

using dispatch::Async;

namespace {

template <class F>
auto job(F&& f) {
    return CoreJob(std::forward<F>(f));
}

// Case-insensitive order under the user's locale; falls back to byte order without ICU data.
bool nameBefore(const std::string& a, const std::string& b) {
    thread_local std::unique_ptr<icu::Collator> collator = [] {
        // The POSIX locale's collation is code-point order, which is not case-insensitive; the
        // root order stands in for it.
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string_view(locale.getVariant()) == "POSIX" || std::string_view(locale.getName()) == "C") {
            locale = icu::Locale::getRoot();
        }
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status)) return std::unique_ptr<icu::Collator>();
        c->setStrength(icu::Collator::SECONDARY);
        return c;
    }();
    if (!collator) return a < b;
    UErrorCode status = U_ZERO_ERROR;
    auto r = collator->compare(icu::UnicodeString::fromUTF8(a), icu::UnicodeString::fromUTF8(b), status);
    return U_SUCCESS(status) ? r == UCOL_LESS : a < b;
}

}  // namespace

// Session.

void SessionModel::signIn(SignInProvider provider) {
    auto model = app.lock();
    if (model) model->call.failureMessage.set(std::nullopt);
    if (!model) return;
    struct Task {
        static Async<> run(std::shared_ptr<AppModel> model, SignInProvider provider) {
            std::optional<SignInCredential> credential;
            std::exception_ptr error;
            try {
                // One await per statement: GCC 12 miscompiles co_await inside ?:.
                if (provider == SignInProvider::google) {
                    credential = co_await model->signInSheets->signInWithGoogle();
                } else {
                    credential = co_await model->signInSheets->signInWithApple();
                }
            } catch (...) {
                error = std::current_exception();
            }
            if (error) {
                model->report(error);
                co_return;
            }
            model->append([c = *credential](OrbenvaileCore& core) { return core.signIn(c); });
        }
    };
    model->main().post([model, provider] { dispatch::spawn(Task::run(model, provider)); });
}

void SessionModel::signOut() {
    appendJob([](OrbenvaileCore& c) { return c.signOut(); });
}
void SessionModel::createTeam(std::string name) {
    appendJob([name](OrbenvaileCore& c) { return c.createTeam(name); });
}
void SessionModel::acceptInvite(const TeamInvite& invite) {
    appendJob([id = invite.teamID](OrbenvaileCore& c) { return c.acceptInvite(id); });
}
void SessionModel::declineInvite(const TeamInvite& invite) {
    appendJob([id = invite.teamID](OrbenvaileCore& c) { return c.declineInvite(id); });
}
void SessionModel::invite(std::string email) {
    appendJob([email](OrbenvaileCore& c) { return c.invite(email); });
}
void SessionModel::withdrawInvite(std::string email) {
    appendJob([email](OrbenvaileCore& c) { return c.withdrawInvite(email); });
}
void SessionModel::setRole(TeamRole role, std::string uid) {
    appendJob([role, uid](OrbenvaileCore& c) { return c.setRole(uid, role); });
}

void SessionModel::deleteAccount() {
    auto model = app.lock();
    if (!model) return;
    std::optional<SignInProvider> provider;
    if (const auto& account = snapshot.get().account) provider = account->provider;
    model->append([provider, model](OrbenvaileCore& c) -> Async<> {
        bool again = false;
        try {
            co_await c.deleteAccount();
        } catch (const CoreError& e) {
            if (e.kind() != CoreError::Kind::recentSignInRequired) throw;
            again = true;
        }
        if (!again) co_return;
        if (!provider) throw CoreError::notSignedIn();
        SignInCredential credential;
        if (*provider == SignInProvider::google) {
            credential = co_await model->signInSheets->signInWithGoogle();
        } else {
            credential = co_await model->signInSheets->signInWithApple();
        }
        co_await c.signIn(credential);
        co_await c.deleteAccount();
    });
}

// People.

std::optional<std::string> PeopleModel::myUID() const {
    auto model = app.lock();
    if (!model) return std::nullopt;
    const auto& account = model->session.snapshot.get().account;
    if (!account) return std::nullopt;
    return account->uid;
}

bool PeopleModel::isOwnMac(const Person& p, const std::optional<std::string>& me) const {
    return p.uid && me && *p.uid == *me;
}

namespace {
std::vector<Person> ordered(std::vector<Person> list) {
    std::stable_sort(list.begin(), list.end(), [](const Person& a, const Person& b) {
        if (a.isOnline != b.isOnline) return a.isOnline;
        return nameBefore(a.name, b.name);
    });
    return list;
}
}  // namespace

std::vector<Person> PeopleModel::colleagues() const {
    const auto me = myUID();
    std::vector<Person> out;
    for (auto& p : ordered(all.get())) {
        if (!isOwnMac(p, me)) out.push_back(p);
    }
    return out;
}

std::vector<Person> PeopleModel::ownMacs() const {
    const auto me = myUID();
    std::vector<Person> out;
    for (auto& p : ordered(all.get())) {
        if (isOwnMac(p, me)) out.push_back(p);
    }
    return out;
}

std::string PeopleModel::displayName(const Person& p) const {
    if (!p.uid) return p.name;
    if (isOwnMac(p, myUID())) return p.deviceName.value_or(p.name);
    if (p.deviceName) {
        for (const auto& other : all.get()) {
            if (other.id != p.id && other.uid && *other.uid == *p.uid) return p.name + " · " + *p.deviceName;
        }
    }
    return p.name;
}

std::optional<Person> PeopleModel::person(const std::string& id) const {
    for (const auto& p : all.get()) {
        if (p.id == id) return p;
    }
    return std::nullopt;
}

void PeopleModel::showScreen(const Person& p) {
    // A screen already open comes forward; the facade returns at once for it.
    if (auto model = app.lock()) {
        if (const auto s = model->viewing.session(p.id); s && !hasEnded(*s)) model->viewing.showScreenWindow(p.id);
    }
    appendJob([id = p.id](OrbenvaileCore& c) { return c.viewMac(id); });
}

void PeopleModel::cancelScreenRequest() {
    appendJob([](OrbenvaileCore& c) { return c.cancelScreenRequest(); });
}

// Calls.

void CallModel::setSnapshot(CallSnapshot value) {
    CallSnapshot previous = snapshot_.get();
    snapshot_.set(std::move(value));
    snapshotSideEffects(previous);
}

void CallModel::snapshotSideEffects(const CallSnapshot& previous) {
    const CallSnapshot& now = snapshot_.get();
    auto model = app.lock();
    if (previous.cameras != now.cameras) {
        if (auto* p = presenter()) p->showCameras(now.cameras);
    }
    if (previous.isSharingScreen == now.isSharingScreen) return;
    if (!now.isSharingScreen && model && model->hosting.snapshot().get().watchers.empty()) {
        if (auto* p = presenter()) p->closeLocalPreview();
    }
    if (model) model->updateDisplayKeepAwake();
}

void CallModel::setRinging(std::optional<IncomingCall> value) {
    std::optional<IncomingCall> previous = ringing_.get();
    ringing_.set(std::move(value));
    const auto& now = ringing_.get();
    if (!previous && !now) return;
    if (previous && now && previous->id == now->id) return;
    if (previous) {
        if (auto* p = presenter()) p->dismissIncoming(previous->id);
        if (now) decline(*previous);
    }
    if (const auto& current = ringing_.get()) {
        if (auto* p = presenter()) p->showIncoming(*current);
    }
}

void CallModel::clearRinging(const IncomingCall& request) {
    if (ringing_.get() && ringing_.get()->id == request.id) setRinging(std::nullopt);
}

std::vector<MissedCall> CallModel::unseenMissedCalls() const {
    std::vector<MissedCall> out;
    for (const auto& m : missedCalls_.get()) {
        if (!m.isViewed) out.push_back(m);
    }
    return out;
}

namespace {

// The window's time-out and the core's end of one unanswered ring land this close together.
constexpr auto kSameRing = std::chrono::seconds(10);

bool sameRing(const MissedCall& a, const MissedCall& b) {
    const auto gap = a.timestamp > b.timestamp ? a.timestamp - b.timestamp : b.timestamp - a.timestamp;
    return a.callerID == b.callerID && gap <= kSameRing;
}

}  // namespace

void CallModel::addMissedCall(const MissedCall& call) {
    const auto& list = missedCalls_.get();
    if (std::any_of(list.begin(), list.end(), [&](const MissedCall& m) { return m.id == call.id; })) return;
    const auto listedHere = std::find_if(list.begin(), list.end(), [&](const MissedCall& m) {
        return declinedHere_.contains(m.id) && sameRing(m, call);
    });
    if (listedHere != list.end()) {
        // The stored entry's id from now on, so a later load of the history finds it listed.
        const auto index = listedHere - list.begin();
        declinedHere_.erase(listedHere->id);
        missedCalls_.edit([&](auto& l) {
            const bool viewed = l[index].isViewed;
            l[index] = call;
            l[index].isViewed = call.isViewed || viewed;
        });
        return;
    }
    missedCalls_.edit([&](auto& l) { l.push_back(call); });
}

void CallModel::addDeclinedCall(const MissedCall& call) {
    const auto& list = missedCalls_.get();
    const bool known = std::any_of(list.begin(), list.end(), [&](const MissedCall& m) {
        return m.id == call.id || (!declinedHere_.contains(m.id) && sameRing(m, call));
    });
    if (known) return;
    declinedHere_.insert(call.id);
    missedCalls_.edit([&](auto& l) { l.push_back(call); });
}

void CallModel::markMissedCallsViewed(const std::string& id) {
    const auto& list = missedCalls_.get();
    auto it = std::find_if(list.begin(), list.end(), [&](const MissedCall& m) { return m.id == id; });
    if (it == list.end() || it->isViewed) return;
    const auto index = it - list.begin();
    missedCalls_.edit([&](auto& l) { l[index].isViewed = true; });
}

void CallModel::clearMissedCalls() {
    declinedHere_.clear();
    missedCalls_.edit([](auto& l) { l.clear(); });
}

void CallModel::ring(const Person& person, bool share) {
    appendJob([id = person.id, share](OrbenvaileCore& c) { return c.call(id, share); });
}

void CallModel::askToJoin(const Person& person) {
    if (!person.callID) return;
    appendJob([id = *person.callID](OrbenvaileCore& c) { return c.joinCall(id); });
}

void CallModel::accept(const IncomingCall& request) {
    clearRinging(request);
    appendJob([id = request.id](OrbenvaileCore& c) { return c.answerJoinRequest(id, true); });
}

void CallModel::decline(const IncomingCall& request) {
    clearRinging(request);
    if (request.kind == IncomingKind::call) {
        addDeclinedCall({request.id, request.caller.id, request.caller.name,
                         WallTime(std::chrono::milliseconds(clock_.wallMs())), false});
    }
    if (request.kind == IncomingKind::call || request.kind == IncomingKind::joinRequest) {
        appendJob([id = request.id](OrbenvaileCore& c) { return c.answerJoinRequest(id, false); });
    } else {
        appendJob([id = request.id](OrbenvaileCore& c) {
            return c.respondToApproval(id, ConsentAnswer::decline, false);
        });
    }
}

void CallModel::respond(const IncomingCall& request, ConsentAnswer answer, bool remember) {
    clearRinging(request);
    appendJob([id = request.id, answer, remember](OrbenvaileCore& c) {
        return c.respondToApproval(id, answer, remember);
    });
}

void CallModel::endCall() {
    appendJob([](OrbenvaileCore& c) -> Async<> {
        c.hangUp();
        co_return;
    });
}

void CallModel::toggle(bool CallSnapshot::*field, std::function<CoreJob(bool)> makeJob) {
    CallSnapshot previous = snapshot_.get();
    bool value = !(previous.*field);
    snapshot_.edit([&](CallSnapshot& s) { s.*field = value; });
    snapshotSideEffects(previous);
    appendJob(makeJob(value));
}

void CallModel::toggleMute() {
    toggle(&CallSnapshot::isMuted, [](bool v) {
        return job([v](OrbenvaileCore& c) -> Async<> {
            c.setMuted(v);
            c.publishCall();
            co_return;
        });
    });
}

void CallModel::toggleCamera() {
    toggle(&CallSnapshot::isCameraOn, [](bool v) { return job([v](OrbenvaileCore& c) { return c.setCamera(v); }); });
}

void CallModel::toggleScreenShare() {
    toggle(&CallSnapshot::isSharingScreen,
           [](bool v) { return job([v](OrbenvaileCore& c) { return c.shareScreenInCall(v); }); });
}

// Hosting.

namespace {
std::optional<std::string> controllerName(const HostingSnapshot& s) {
    for (const auto& w : s.watchers) {
        if (w.isControlling) return w.name;
    }
    return std::nullopt;
}
}  // namespace

void HostingModel::setSnapshot(HostingSnapshot value) {
    HostingSnapshot previous = snapshot_.get();
    snapshot_.set(std::move(value));
    const HostingSnapshot& now = snapshot_.get();
    const auto name = controllerName(now);
    if (controllerName(previous) != name) {
        if (auto* p = presenter()) p->showControlled(name);
    }
    if (previous.watchers.empty() == now.watchers.empty()) return;
    auto model = app.lock();
    if (now.watchers.empty() && model && !model->call.snapshot().get().isSharingScreen) {
        if (auto* p = presenter()) p->closeLocalPreview();
    }
    if (model) model->updateDisplayKeepAwake();
}

std::optional<Watcher> HostingModel::controllingWatcher() const {
    for (const auto& w : snapshot_.get().watchers) {
        if (w.isControlling) return w;
    }
    return std::nullopt;
}

void HostingModel::takeBackControl() {
    appendJob([](OrbenvaileCore& c) { return c.takeBackControl(); });
}

void HostingModel::holdRemoteInput(bool held) {
    if (auto model = app.lock()) model->core->holdRemoteInput(held);
}

void HostingModel::releaseRemoteHeld() {
    if (auto model = app.lock()) model->core->releaseRemoteHeld();
}

void HostingModel::stopSharing() {
    appendJob([](OrbenvaileCore& c) -> Async<> {
        c.closeHostedViewers("stopped by the person at the Mac");
        co_return;
    });
}

void HostingModel::stopWatcher(const Watcher& watcher) {
    appendJob([id = watcher.id](OrbenvaileCore& c) { return c.hostingWatcherAction(id); });
}

void HostingModel::setMayControl(const Watcher& watcher, bool allowed) {
    appendJob([id = watcher.id, allowed](OrbenvaileCore& c) { return c.setMayControl(id, allowed); });
}

void HostingModel::forgetAllowedPerson(const AllowedPerson& person) {
    appendJob([id = person.id](OrbenvaileCore& c) -> Async<> {
        try {
            c.removeAllowedClient(id);
        } catch (...) {
            // The list is read again either way; a failed removal shows as the person staying.
        }
        co_await c.reloadAllowedPeople();
    });
}

void HostingModel::setOwnDevicesPassword(std::string password) { savePassword(std::move(password), false); }
void HostingModel::setCurtainPassword(std::string password) { savePassword(std::move(password), true); }

void HostingModel::savePassword(std::string password, bool curtain) {
    savingPassword.set(true);
    std::weak_ptr<AppModel> weak = app;
    appendJob([password = std::move(password), curtain, weak](OrbenvaileCore& c) -> Async<> {
        std::exception_ptr error;
        try {
            if (curtain) {
                co_await c.setCurtainPassword(password);
            } else {
                co_await c.setOwnDevicesPassword(password);
            }
        } catch (...) {
            error = std::current_exception();
        }
        if (auto model = weak.lock()) {
            model->main().post([weak] {
                if (auto m = weak.lock()) m->hosting.savingPassword.set(false);
            });
        }
        if (error) std::rethrow_exception(error);
    });
}

void HostingModel::newGuestCode() {
    std::weak_ptr<AppModel> weak = app;
    appendJob([weak](OrbenvaileCore& c) -> Async<> {
        std::string code = co_await c.newGuestCode();
        if (auto model = weak.lock()) model->hosting.guestCode.set(code);
    });
}

// Viewing.

void ViewingModel::setSessions(std::vector<ViewerSession> value) {
    auto previous = sessions_.get();
    sessions_.set(std::move(value));
    syncWindows(previous);
}

void ViewingModel::changeAll(const std::function<void(std::vector<ViewerSession>&)>& change) {
    auto previous = sessions_.get();
    auto next = previous;
    change(next);
    // Stored quietly, then the window rule, then observers are told whatever changed.
    sessions_.edit([&](auto& list) { list = std::move(next); });
    syncWindows(previous);
}

void ViewingModel::upsert(const ViewerSession& session) {
    changeAll([&](auto& list) {
        auto it = std::find_if(list.begin(), list.end(), [&](const ViewerSession& s) { return s.id == session.id; });
        if (it != list.end()) {
            *it = session;
        } else {
            list.push_back(session);
        }
    });
}

void ViewingModel::removeSession(const std::string& id) {
    changeAll([&](auto& list) { std::erase_if(list, [&](const ViewerSession& s) { return s.id == id; }); });
}

void ViewingModel::syncWindows(const std::vector<ViewerSession>& previous) {
    auto* p = presenter();
    if (!p) return;
    auto has = [](const std::vector<ViewerSession>& list, const std::string& id) {
        return std::any_of(list.begin(), list.end(), [&](const ViewerSession& s) { return s.id == id; });
    };
    const auto& now = sessions_.get();
    std::vector<std::string> closed;
    for (const auto& s : previous) {
        if (!has(now, s.id) && std::find(closed.begin(), closed.end(), s.id) == closed.end()) {
            closed.push_back(s.id);
            p->closeScreen(s.id);
        }
    }
    std::vector<std::string> opened;
    for (const auto& s : now) {
        if (!has(previous, s.id) && std::find(opened.begin(), opened.end(), s.id) == opened.end()) {
            opened.push_back(s.id);
            p->showScreen(s.id);
        }
    }
}

std::optional<ViewerSession> ViewingModel::session(const std::string& id) const {
    for (const auto& s : sessions_.get()) {
        if (s.id == id) return s;
    }
    return std::nullopt;
}

std::vector<ViewerSession> ViewingModel::listedSessions() const {
    std::vector<ViewerSession> out;
    for (const auto& s : sessions_.get()) {
        if (s.kind == ViewerKind::ownMac && !hasEnded(s)) out.push_back(s);
    }
    return out;
}

bool ViewingModel::changeSession(const std::string& id, const std::function<void(ViewerSession&)>& change) {
    if (!session(id)) return false;
    changeAll([&](auto& list) {
        auto it = std::find_if(list.begin(), list.end(), [&](const ViewerSession& s) { return s.id == id; });
        change(*it);
    });
    return true;
}

void ViewingModel::showScreenWindow(const std::string& id) {
    if (!session(id)) return;
    if (auto* p = presenter()) p->showScreen(id);
}

void ViewingModel::stopViewing(const std::string& id) {
    appendJob([id](OrbenvaileCore& c) { return c.stopViewing(id); });
}

void ViewingModel::windowClosedByPerson(const std::string& id) {
    const auto s = session(id);
    if (s && !s->inCall) stopViewing(id);
}

void ViewingModel::answerPassword(const std::string& id, std::optional<std::string> password) {
    changeSession(id, [](ViewerSession& s) { s.asksPassword = false; });
    appendJob([id, password = std::move(password)](OrbenvaileCore& c) { return c.submitViewerPassword(id, password); });
}

void ViewingModel::toggleCurtain(const std::string& id) {
    auto s = session(id);
    if (!s) return;
    appendJob([id, up = !s->curtainUp](OrbenvaileCore& c) -> Async<> {
        try {
            co_await c.setCurtainForViewer(id, up);
        } catch (const CoreError& e) {
            // A refusal is said in the session's window, where the curtain was pressed; an alert
            // would wait in the popover, closed while the person looks at that window.
            if (e.kind() != CoreError::Kind::notAllowed) throw;
        }
    });
}

void ViewingModel::toggleDrawing(const std::string& id) {
    auto s = session(id);
    if (!s) return;
    const bool on = !s->isDrawing;
    changeSession(id, [on](ViewerSession& v) { v.isDrawing = on; });
    appendJob([id, on](OrbenvaileCore& c) { return c.setDrawing(id, on); });
}

void ViewingModel::setMode(const std::string& id, ScreenShareMode mode) {
    changeSession(id, [mode](ViewerSession& s) { s.mode = mode; });
    appendJob([id, control = mode == ScreenShareMode::control](OrbenvaileCore& c) {
        return c.setViewerMode(id, control);
    });
}

}  // namespace Orbenvaile
