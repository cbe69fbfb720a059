#include "Orbenvaile/model/AppModel.hpp"

#include <algorithm>
#include <type_traits>

namespace Orbenvaile {

using dispatch::Async;

// Jobs wait here in order; one runs at a time, each started from the main executor.
struct AppModel::JobStream {
    explicit JobStream(dispatch::Executor& main) : main(main) {}
    dispatch::Executor& main;
    std::deque<std::function<Async<>()>> queue;
    bool running = false;

    static void push(const std::shared_ptr<JobStream>& self, std::function<Async<>()> job) {
        self->queue.push_back(std::move(job));
        pump(self);
    }
    static void pump(const std::shared_ptr<JobStream>& self) {
        if (self->running || self->queue.empty()) return;
        self->running = true;
        self->main.post([self] { dispatch::spawn(runNext(self)); });
    }
    static Async<> runNext(std::shared_ptr<JobStream> self) {
        auto job = std::move(self->queue.front());
        self->queue.pop_front();
        co_await job();
        self->running = false;
        pump(self);
    }
};

namespace {

// One job: awaits its work and hands a failure to the application model while it exists.
Async<> runJob(std::shared_ptr<OrbenvaileCore> core, std::weak_ptr<AppModel> app, CoreJob work) {
    std::exception_ptr error;
    try {
        co_await work(*core);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        if (auto model = app.lock()) model->report(error);
    }
}

// Runs work outside the job stream whose errors nobody waits for.
Async<> ignoringErrors(Async<> work) {
    try {
        co_await std::move(work);
    } catch (...) {
    }
}

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

class AppModel::Listener final : public CoreEventListener, public std::enable_shared_from_this<Listener> {
public:
    Listener(std::weak_ptr<AppModel> model, dispatch::Executor& main) : model(std::move(model)), main_(main) {}
    void post(CoreEvent event) override {
        std::weak_ptr<Listener> self = weak_from_this();
        main_.post([self, event = std::move(event)] {
            auto listener = self.lock();
            if (!listener) return;
            if (auto app = listener->model.lock()) app->handle(event);
        });
    }
    std::weak_ptr<AppModel> model;

private:
    dispatch::Executor& main_;
};

void AppModelPart::appendJob(CoreJob job) const {
    if (auto model = app.lock()) model->append(std::move(job));
}

WindowPresenting* AppModelPart::presenter() const {
    auto model = app.lock();
    if (!model) return nullptr;
    auto p = model->presenter.lock();
    return p.get();  // the coordinator lives as long as the process; held strongly by the shell
}

AppModel::AppModel(AppModelDeps& deps)
    : call(deps.clock),
      settings(deps.defaults, deps.system, deps.main, deps.log),
      core(deps.core),
      signInSheets(deps.signInSheets),
      helper(deps.helper),
      keepAwake(deps.power, deps.log),
      main_(deps.main),
      clock_(deps.clock),
      log_(deps.log),
      alerts_(deps.alerts),
      jobs_(std::make_shared<JobStream>(deps.main)) {}

AppModel::~AppModel() = default;

std::shared_ptr<AppModel> AppModel::make(AppModelDeps deps) {
    std::shared_ptr<AppModel> model(new AppModel(deps));
    model->session.app = model;
    model->people.app = model;
    model->call.app = model;
    model->viewing.app = model;
    model->hosting.app = model;
    model->settings.app = model;
    return model;
}

void AppModel::append(CoreJob job) {
    seq_.check();
    JobStream::push(jobs_, [core = core, app = weak_from_this(), job = std::move(job)] {
        return runJob(core, app, job);
    });
}

void AppModel::start() {
    seq_.check();
    auto l = std::make_shared<Listener>(weak_from_this(), main_);
    listener_ = l;
    core->setListener(l);
    keepAwake.setSystemAwake(settings.keepAwake());
    settings.keepAwakeHeld(keepAwake.systemAssertion() != 0);

    const ShareSettings share = settings.shareSettings();
    const bool hidden = settings.hiddenFromOthers();
    const bool unattended = settings.unattendedAccess();
    const bool browsers = settings.allowsBrowsers();
    const auto input = settings.selectedInputUID().get();
    const auto output = settings.selectedOutputUID().get();
    const bool gateOn = settings.micGateEnabled();
    const float gateDb = settings.micGateThresholdDb();
    const auto camera = settings.selectedCameraID().get();
    const bool withCamera = settings.startCallsWithCamera();
    append([=](OrbenvaileCore& c) -> Async<> {
        c.setMicGate(gateOn, gateDb);
        co_await c.selectCamera(camera, withCamera);
        co_await c.setShareSettings(share);
        c.setHiddenFromOthers(hidden);
        co_await c.publishThisMac(false);
        c.setUnattended(unattended);
        co_await c.setAllowsBrowsers(browsers);
        c.setAudioDevices(input, output);
        co_await c.start();
    });
    connectHelper();
}

void AppModel::connectHelper() {
    if (!helper) return;
    auto c = core;
    helper->setCheckCurtainPassword([c](std::string password) { return c->curtainPasswordMatches(std::move(password)); });
    helper->setCurtainPasswordIsSet([c] { return c->curtainPasswordIsSet(); });
    std::weak_ptr<AppModel> weak = weak_from_this();
    helper->setOnChange([weak] {
        if (auto model = weak.lock()) model->helperChanged();
    });
    hosting.curtainUnavailable.set(helper->curtainUnavailable());
    helper->start();
}

void AppModel::helperChanged() {
    seq_.check();
    const ControlServiceState state = helper->state();
    hosting.helper.set(state);
    hosting.curtainUnavailable.set(helper->curtainUnavailable());
    const bool able = state == ControlServiceState::ready && helper->canControl().value_or(false);
    append([able](OrbenvaileCore& c) { return c.helperChanged(able, able); });
}

void AppModel::handle(const CoreEvent& event) {
    seq_.check();
    std::visit(Overloaded{
                   [&](const events::Session& e) { session.snapshot.set(e.snapshot); },
                   [&](const events::People& e) { people.all.set(e.people); },
                   [&](const events::ScreenRequestPending& e) { people.pendingScreenRequest.set(e.personID); },
                   [&](const events::Call& e) { call.setSnapshot(e.snapshot); },
                   [&](const events::AudioLevel& e) { call.remoteAudioLevel.set(e.remote); },
                   [&](const events::IncomingCallOffered& e) { call.setRinging(e.call); },
                   [&](const events::IncomingCallEnded& e) {
                       const auto& ringing = call.ringing().get();
                       if (ringing && ringing->id == e.id) call.setRinging(std::nullopt);
                   },
                   [&](const events::MissedCallEvent& e) { call.addMissedCall(e.call); },
                   [&](const events::ViewerUpdated& e) { viewing.upsert(e.session); },
                   [&](const events::ViewerEnded& e) { viewing.removeSession(e.id); },
                   [&](const events::Hosting& e) { hosting.setSnapshot(e.snapshot); },
                   [&](const events::Failure& e) { call.failureMessage.set(e.message); },
               },
               event);
}

void AppModel::report(std::exception_ptr error) {
    seq_.check();
    if (!error) return;
    try {
        std::rethrow_exception(error);
    } catch (const CoreError& e) {
        if (e.kind() == CoreError::Kind::cancelled) return;
        call.failureMessage.set(e.message());
    } catch (const std::exception& e) {
        call.failureMessage.set(std::string(e.what()));
    } catch (...) {
        call.failureMessage.set(std::string("Something went wrong."));
    }
}

void AppModel::openLink(const std::string& url) {
    seq_.check();
    if (linkPromptPending) {
        log_.write(dispatch::LogLevel::info, "app", "A link came while another one waits for an answer: dropped");
        return;
    }
    linkPromptPending = true;
    std::weak_ptr<AppModel> weak = weak_from_this();
    append([url, weak](OrbenvaileCore& c) -> Async<> {
        std::optional<LinkProposal> proposal = co_await c.open(url);
        auto model = weak.lock();
        if (!model) co_return;
        if (!proposal) {
            model->linkPromptPending = false;
            model->call.failureMessage.set(std::string("That link names nobody in your lists."));
            co_return;
        }
        co_await model->askAboutLink(*proposal);
    });
}

Async<> AppModel::askAboutLink(LinkProposal proposal) {
    auto self = shared_from_this();
    const std::string name = people.displayName(proposal.person);
    if (!proposal.person.isOnline) {
        linkPromptPending = false;
        call.failureMessage.set(name + " is offline.");
        co_return;
    }
    AlertRequest request{proposal.call ? "Call " + name + "?" : "View " + name + "'s screen?",
                         "A link asked for this.",
                         {"Cancel", proposal.call ? "Call" : "View"}};
    int answer = -1;
    try {
        answer = co_await alerts_.ask(std::move(request));
    } catch (...) {
        answer = -1;
    }
    if (answer == 1) {
        if (proposal.call) {
            call.ring(proposal.person, false);
        } else {
            people.showScreen(proposal.person);
        }
    }
    linkPromptPending = false;
}

void AppModel::setAppActive(bool active) {
    seq_.check();
    const bool old = directoryVisibility.appActive;
    directoryVisibility.appActive = active;
    if (directoryVisibility.shownViews == 0 || directoryVisibility.covered || old == active) return;
    startVisibilityTask();
}

void AppModel::setDirectoryViewShown(bool shown) {
    seq_.check();
    const bool wasVisible = directoryVisibility.isVisible();
    auto& n = directoryVisibility.shownViews;
    n = shown ? n + 1 : std::max<std::int64_t>(0, n - 1);
    if (directoryVisibility.isVisible() != wasVisible) startVisibilityTask();
}

void AppModel::startVisibilityTask() {
    std::weak_ptr<AppModel> weak = weak_from_this();
    auto c = core;
    main_.post([weak, c] {
        auto model = weak.lock();
        if (!model) return;
        dispatch::spawn(ignoringErrors(c->setDirectoryVisible(model->directoryVisibility.isVisible())));
    });
}

Async<> AppModel::leaveCall(dispatch::Micros budget) {
    seq_.check();
    if (call.snapshot().get().phase == CallPhase::idle) co_return;
    // The budget runs beside the hang-up but cuts nothing short: this returns once the hang-up
    // has run on the main executor, however busy that is.
    dispatch::Deferred<> hungUp;
    auto waiting = hungUp.wait();
    dispatch::Timer budgetTimer = main_.after(budget, [] {});
    main_.post([c = core, hungUp]() mutable {
        c->hangUp();
        hungUp.resolve();
    });
    co_await waiting;
    budgetTimer.cancel();
}

void AppModel::updateDisplayKeepAwake() {
    seq_.check();
    keepAwake.setDisplayAwake(call.snapshot().get().isSharingScreen || !hosting.snapshot().get().watchers.empty());
}

PersonRelation AppModel::relation(const Person& p) const {
    seq_.check();
    const CallSnapshot& c = call.snapshot().get();
    auto contains = [](const std::vector<std::string>& list, const std::string& id) {
        return std::find(list.begin(), list.end(), id) != list.end();
    };
    if (contains(c.invited, p.id)) return PersonRelation::ringingThem;
    if (people.pendingScreenRequest.get() == p.id) return PersonRelation::requestingScreen;
    const auto me = people.myUID();
    if (p.uid && me && *p.uid == *me) {
        auto s = viewing.session(p.id);
        if (s && s->kind == ViewerKind::ownMac && !hasEnded(*s)) return PersonRelation::inCallWithYou;
        return p.isOnline ? PersonRelation::available : PersonRelation::offline;
    }
    if (contains(c.participants, p.id)) {
        return c.participants.size() >= 2 ? PersonRelation::inGroupCallWithYou : PersonRelation::inCallWithYou;
    }
    if (!p.isOnline) return PersonRelation::offline;
    if (!p.callID || (c.id && *c.id == *p.callID)) {
        switch (c.phase) {
        case CallPhase::idle: return PersonRelation::available;
        case CallPhase::connected: return PersonRelation::canBeAdded;
        case CallPhase::calling:
        case CallPhase::connecting: return PersonRelation::busy;
        }
    }
    if (c.pendingJoinRequest && *c.pendingJoinRequest == *p.callID) return PersonRelation::askingToJoin;
    return c.phase == CallPhase::idle ? PersonRelation::inAnotherCall : PersonRelation::busy;
}

}  // namespace Orbenvaile
