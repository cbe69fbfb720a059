#include "Orbenvaile/model/CallWindows.hpp"

namespace Orbenvaile {

std::string incomingTitle(IncomingKind kind) {
    switch (kind) {
    case IncomingKind::call: return "Incoming Call";
    case IncomingKind::joinRequest: return "Join Request";
    case IncomingKind::screenRequest: return "Screen Request";
    case IncomingKind::guest: return "Guest";
    }
    return "Incoming Call";
}

IncomingCallWindowManager::IncomingCallWindowManager(AppModel& model, IncomingWindows& windows, Sounds& sounds,
                                                     dispatch::LogSink& log)
    : model_(model), windows_(windows), sounds_(sounds), log_(log),
      self_(std::make_shared<IncomingCallWindowManager*>(this)) {}

IncomingCallWindowManager::~IncomingCallWindowManager() {
    *self_ = nullptr;
    close();
}

void IncomingCallWindowManager::show(const IncomingCall& request) {
    close();
    current_ = request;
    std::weak_ptr<IncomingCallWindowManager*> weak = self_;
    auto with = [weak](auto act) {
        return [weak, act] {
            auto self = weak.lock();
            if (self && *self) act(**self);
        };
    };
    IncomingActions actions;
    actions.accept = with([request](IncomingCallWindowManager& m) {
        m.close();
        m.model_.call.accept(request);
    });
    actions.reject = with([request](IncomingCallWindowManager& m) {
        m.close();
        m.model_.call.decline(request);
    });
    actions.respond = [weak, request](ConsentAnswer answer, bool remember) {
        auto self = weak.lock();
        if (!self || !*self) return;
        (*self)->close();
        (*self)->model_.call.respond(request, answer, remember);
    };
    actions.userClosed = with([](IncomingCallWindowManager& m) { m.userClosed(); });
    window_ = windows_.open(request, incomingTitle(request.kind), std::move(actions));
    if (onShown) onShown(true);
    startRingtone();
    timeout_ = model_.main().after(answerTimeout, [weak, request] {
        auto self = weak.lock();
        if (!self || !*self) return;
        auto& m = **self;
        if (!m.current_ || m.current_->id != request.id) return;
        m.log_.write(dispatch::LogLevel::info, "app", "No answer in time: declining");
        m.close();
        m.model_.call.decline(request);
    });
}

void IncomingCallWindowManager::startRingtone() {
    ringtone_ = sounds_.playLooping("Submarine");
    if (!ringtone_) ringtone_ = sounds_.playLooping("Glass");
}

void IncomingCallWindowManager::close() {
    ringtone_.reset();
    timeout_.cancel();
    current_.reset();
    // Dropping the window closes it without its close handling: this close is not the user's.
    auto window = std::move(window_);
    const bool shown = window != nullptr;
    window.reset();
    if (shown && onShown) onShown(false);
}

void IncomingCallWindowManager::userClosed() {
    if (!current_) return;
    IncomingCall request = *current_;
    close();
    model_.call.decline(request);
}

Rect indicatorFrame(const Rect& visible, double width, double height) {
    return {visible.midX() - width / 2, visible.y + 8, width, height};
}

ControlIndicatorManager::ControlIndicatorManager(AppModel& model, IndicatorPanels& panels, HotKeys& hotKeys,
                                                 dispatch::LogSink& log, bool shortcutWorks)
    : model_(model), panels_(panels), hotKeys_(hotKeys), log_(log), shortcutWorks_(shortcutWorks),
      self_(std::make_shared<ControlIndicatorManager*>(this)) {
    registerHotKey();
}

ControlIndicatorManager::~ControlIndicatorManager() { *self_ = nullptr; }

void ControlIndicatorManager::registerHotKey() {
    if (!shortcutWorks_) {
        log_.write(dispatch::LogLevel::info, "app",
                   "No take-back shortcut on a Wayland session: the control banner's Stop and the host card take "
                   "control back");
        return;
    }
    std::weak_ptr<ControlIndicatorManager*> weak = self_;
    dispatch::Executor& main = model_.main();
    const int status = hotKeys_.registerTakeBack([weak, &main] {
        main.post([weak] {
            auto self = weak.lock();
            if (self && *self) (*self)->takeBackFromShortcut();
        });
    });
    if (status != 0) {
        log_.write(dispatch::LogLevel::error, "app", "Revoke shortcut not registered: " + std::to_string(status));
    }
}

void ControlIndicatorManager::takeBackFromShortcut() {
    if (!model_.hosting.controllingWatcher() && model_.hosting.snapshot().get().watchers.empty()) return;
    log_.write(dispatch::LogLevel::info, "app", "Revoke shortcut: control taken back");
    model_.hosting.takeBackControl();
}

void ControlIndicatorManager::setInputHeld(bool held) {
    if (held == inputHeld_) return;
    inputHeld_ = held;
    // Said in the panels already open: on a Wayland compositor a panel opened again would take the
    // keyboard from the request window that holds the input.
    if (controller_) open();
}

void ControlIndicatorManager::update(const std::optional<std::string>& controller) {
    controller_ = controller;
    panels_.closeAll();
    if (controller) open();
}

void ControlIndicatorManager::open() {
    std::weak_ptr<ControlIndicatorManager*> weak = self_;
    panels_.openOnEveryScreen(*controller_, shortcut(), inputHeld_, [weak] {
        auto self = weak.lock();
        if (self && *self) (*self)->model_.hosting.takeBackControl();
    });
}

WindowCoordinator::WindowCoordinator(AppModel& model, WindowViews views, dispatch::LogSink& log)
    : incoming(model, views.incoming, views.sounds, log),
      indicator(model, views.indicators, views.hotKeys, log, !views.waylandSession),
      bubbles(views.bubbles),
      views_(views),
      seq_(model.main()),
      model_(model) {
    // On X11 the press source tells the controller's press and pointer from the person's, so a
    // controller keeps control (and may press "Decline"); on Wayland a press in the window cannot
    // be told apart, and the window's time bounds the hold.
    // On X11 a controller's button held down (a drag) would keep the pointer's grab, and the
    // person's first click would go to the dragged window: what it holds is let go as the window
    // opens.
    if (views.waylandSession) {
        incoming.onShown = [this](bool shown) { holdWhileAsking(shown); };
    } else {
        incoming.onShown = [this](bool shown) {
            if (shown) model_.hosting.releaseRemoteHeld();
        };
    }
}

void WindowCoordinator::holdWhileAsking(bool asking) {
    seq_.check();
    // While held, remote input is dropped (not queued, so nothing lands once it has gone), and the
    // banner says so.
    if (asking == held_) return;
    held_ = asking;
    model_.hosting.holdRemoteInput(held_);
    indicator.setInputHeld(held_);
}

// The request window closes after the indicator has gone: it tells nobody then.
WindowCoordinator::~WindowCoordinator() { incoming.onShown = nullptr; }

void WindowCoordinator::showIncoming(const IncomingCall& call) {
    seq_.check();
    incoming.show(call);
}

void WindowCoordinator::dismissIncoming(const std::string& id) {
    seq_.check();
    if (incoming.current() && incoming.current()->id == id) incoming.close();
}

void WindowCoordinator::showScreen(const std::string& sessionID) {
    seq_.check();
    views_.screens.show(sessionID);
}

void WindowCoordinator::closeScreen(const std::string& sessionID) {
    seq_.check();
    views_.screens.close(sessionID);
}

void WindowCoordinator::showLocalPreview() {
    seq_.check();
    views_.preview.show();
}

void WindowCoordinator::closeLocalPreview() {
    seq_.check();
    views_.preview.close();
}

void WindowCoordinator::showControlled(const std::optional<std::string>& by) {
    seq_.check();
    indicator.update(by);
    if (onControlled) onControlled(by);
}

void WindowCoordinator::showCameras(const std::vector<CallCamera>& cameras) {
    seq_.check();
    bubbles.update(cameras);
}

}  // namespace Orbenvaile
