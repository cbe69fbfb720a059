// The application's side of updates: a small observable state and one command over the update
// machinery, and the one decision of its own: while a call or a screen session runs, nothing is
// installed and the application does not relaunch; held actions run in order once none runs.
// Lives on the main executor.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Orbenvaile/model/AppModel.hpp"
#include "Orbenvaile/model/Observable.hpp"
#include "Orbenvaile/updater/UpdateFramework.hpp"
#include "dispatch/Executor.hpp"
#include "dispatch/Log.hpp"

namespace Orbenvaile::updater {

// The build's two update settings: the feed's address and the key that verifies its signature.
struct UpdateBuildValues {
    std::optional<std::string> feedAddress;
    std::optional<std::string> publicKey;
};

// The values this build was made with; both absent unless the build names a feed and its key.
UpdateBuildValues builtUpdateValues();

inline constexpr dispatch::Micros idleTick = 2'000'000;

class AppUpdater final : public UpdaterDelegate {
public:
    // Makes the machinery from the build's values; called only when both are present.
    using MakeFramework = std::function<std::unique_ptr<UpdateFramework>(const UpdateBuildValues&)>;

    AppUpdater(UpdateBuildValues values, MakeFramework make, dispatch::Executor& main, dispatch::LogSink& log);
    ~AppUpdater() override;
    AppUpdater(const AppUpdater&) = delete;
    AppUpdater& operator=(const AppUpdater&) = delete;

    Observable<bool> isAvailable{false};
    Observable<bool> canCheck{false};
    Observable<std::optional<std::int64_t>> lastCheck;  // wall-clock milliseconds
    const Observable<bool>& automaticallyChecks() const { return automaticallyChecks_; }
    const Observable<bool>& automaticallyDownloads() const { return automaticallyDownloads_; }
    // The settings window's toggles: store, then bring the machinery's own setting along.
    void setAutomaticallyChecks(bool on);
    void setAutomaticallyDownloads(bool on);

    void start(std::weak_ptr<AppModel> model);
    void checkForUpdates();
    void refresh();
    bool isBusy() const;

    // The machinery's feed address; none while updates are off.
    std::optional<std::string> feedAddress() const;
    bool hasController() const { return controller_ != nullptr; }
    std::size_t waitingForTesting() const { return waiting_.size(); }
    bool idleTimerForTesting() const { return idleTimer_.active(); }

    bool shouldPostponeRelaunch(const UpdateItem& item, std::function<void()> resume) override;
    bool willInstallUpdateOnQuit(const UpdateItem& item, std::function<void()> installNow) override;
    void didFinishLoadingFeed(FeedSignature signature) override;
    void didFindValidUpdate(const UpdateItem& item) override;
    void didFinishUpdateCycle(const std::optional<UpdateError>& error) override;
    void willNotScheduleUpdateCheck() override;

private:
    void hold(std::function<void()> action);
    void tick();
    void info(const std::string& text) const;
    void error(const std::string& text) const;

    UpdateBuildValues values_;
    MakeFramework make_;
    dispatch::Executor& main_;
    dispatch::LogSink& log_;
    Observable<bool> automaticallyChecks_{false};
    Observable<bool> automaticallyDownloads_{false};
    std::unique_ptr<UpdateFramework> controller_;
    std::weak_ptr<AppModel> model_;
    std::shared_ptr<void> observation_;
    std::vector<std::function<void()>> waiting_;
    dispatch::Timer idleTimer_;
    // Callbacks that run later hold this weakly, so they do nothing once the updater is gone.
    std::shared_ptr<AppUpdater*> self_ = std::make_shared<AppUpdater*>(this);
};

}  // namespace Orbenvaile::updater
