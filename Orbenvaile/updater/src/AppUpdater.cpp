#include "Orbenvaile/updater/AppUpdater.hpp"

#include <utility>

namespace Orbenvaile::updater {

using dispatch::LogLevel;

namespace {

bool present(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

AppUpdater::AppUpdater(UpdateBuildValues values, MakeFramework make, dispatch::Executor& main, dispatch::LogSink& log)
    : values_(std::move(values)), make_(std::move(make)), main_(main), log_(log) {}

AppUpdater::~AppUpdater() {
    *self_ = nullptr;
    observation_.reset();
}

void AppUpdater::info(const std::string& text) const { log_.write(LogLevel::info, "app", text); }
void AppUpdater::error(const std::string& text) const { log_.write(LogLevel::error, "app", text); }

void AppUpdater::start(std::weak_ptr<AppModel> model) {
    if (!present(values_.feedAddress) || !present(values_.publicKey) || !make_) {
        info("no update feed or key in this build: updates are off");
        return;
    }
    model_ = std::move(model);
    controller_ = make_(values_);
    if (!controller_) {
        info("no update feed or key in this build: updates are off");
        return;
    }
    controller_->start(*this);
    std::weak_ptr<AppUpdater*> weak = self_;
    observation_ = controller_->observeCanCheck([weak, &main = main_] {
        main.post([weak] {
            if (auto self = weak.lock(); self && *self) (*self)->refresh();
        });
    });
    isAvailable = true;
    refresh();
    const auto feed = controller_->feedAddress();
    info("updates from " + (feed && !feed->empty() ? *feed : std::string("-")) + ", automatic check " +
         (controller_->automaticallyChecks() ? "on" : "off"));
}

std::optional<std::string> AppUpdater::feedAddress() const {
    return controller_ ? controller_->feedAddress() : std::nullopt;
}

void AppUpdater::checkForUpdates() {
    if (controller_) controller_->checkForUpdates();
}

void AppUpdater::refresh() {
    if (!controller_) return;
    canCheck = controller_->canCheckForUpdates();
    lastCheck = controller_->lastCheck();
    automaticallyChecks_ = controller_->automaticallyChecks();
    automaticallyDownloads_ = controller_->automaticallyDownloads();
}

void AppUpdater::setAutomaticallyChecks(bool on) {
    automaticallyChecks_ = on;
    if (controller_ && controller_->automaticallyChecks() != on) controller_->setAutomaticallyChecks(on);
}

void AppUpdater::setAutomaticallyDownloads(bool on) {
    automaticallyDownloads_ = on;
    if (controller_ && controller_->automaticallyDownloads() != on) controller_->setAutomaticallyDownloads(on);
}

bool AppUpdater::isBusy() const {
    const auto model = model_.lock();
    if (!model) return false;
    if (model->call.snapshot().get().phase != CallPhase::idle) return true;
    if (model->call.ringing().get().has_value()) return true;
    if (!model->viewing.sessions().get().empty()) return true;
    return !model->hosting.snapshot().get().watchers.empty();
}

bool AppUpdater::shouldPostponeRelaunch(const UpdateItem&, std::function<void()> resume) {
    if (!isBusy()) return false;
    hold(std::move(resume));
    return true;
}

bool AppUpdater::willInstallUpdateOnQuit(const UpdateItem& item, std::function<void()> installNow) {
    info("update " + item.displayVersion + " downloaded");
    if (isBusy()) {
        hold(std::move(installNow));
    } else {
        installNow();
    }
    return true;
}

void AppUpdater::didFinishLoadingFeed(FeedSignature signature) {
    if (signature == FeedSignature::failed) error("update feed: its signature does not verify");
}

void AppUpdater::didFindValidUpdate(const UpdateItem& item) {
    info("update found: " + item.displayVersion + " (" + item.version + ")");
}

void AppUpdater::didFinishUpdateCycle(const std::optional<UpdateError>& failure) {
    refresh();
    if (failure && failure->code != UpdateError::noUpdateFound) error("update check: " + failure->description);
}

void AppUpdater::willNotScheduleUpdateCheck() { info("automatic update check off: no check scheduled"); }

void AppUpdater::hold(std::function<void()> action) {
    if (!isBusy()) {
        action();
        return;
    }
    info("update ready: it is installed when the call or screen session ends");
    waiting_.push_back(std::move(action));
    if (!idleTimer_.active()) {
        std::weak_ptr<AppUpdater*> weak = self_;
        idleTimer_ = main_.every(idleTick, [weak] {
            if (auto self = weak.lock(); self && *self) (*self)->tick();
        });
    }
}

void AppUpdater::tick() {
    if (isBusy()) return;
    idleTimer_.cancel();
    auto taken = std::exchange(waiting_, {});
    info("no call or screen session any more: installing the update");
    for (auto& action : taken) action();
}

}  // namespace Orbenvaile::updater
