// The usage-data section's model and the feedback entry points' shared flag.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "KTWelkorLite/Event.hpp"
#include "dispatch/Async.hpp"
#include "dispatch/Executor.hpp"

namespace KTWelkorLite {
class KTWelkorLite;
}

namespace Orbenvaile::telemetry {

// What the usage-data section uses of the facade. removeMyData blocks and throws on failure.
class UsageData {
public:
    virtual ~UsageData() = default;
    virtual bool analyticsEnabled() const = 0;
    virtual void setAnalyticsEnabled(bool enabled) = 0;
    virtual void track(const KTWelkorLite::WelkorEventName& name, const KTWelkorLite::WelkorProperties& properties) = 0;
    virtual void removeMyData() = 0;
};

std::shared_ptr<UsageData> usageDataOver(KTWelkorLite::KTWelkorLite& facade);

class UsageDataSection : public std::enable_shared_from_this<UsageDataSection> {
public:
    static constexpr const char* header = "Usage Data";
    static constexpr const char* toggleLabel = "Share Usage Data";
    static constexpr const char* explanation =
        "Share limited information about feature usage to help improve the app. Never used for advertising or "
        "cross-app tracking. Only when Orbenvaile opens and how long it stays open, with its version and the "
        "system's: never your screen, calls, files or team.";
    static constexpr const char* removeLabel = "Remove My Usage Data…";
    static constexpr const char* failureNote =
        "The usage data could not be removed now: sharing stays off. Try again later.";
    static constexpr const char* dialogTitle = "Remove your usage data?";
    static constexpr const char* dialogButton = "Stop Sharing and Remove";
    static constexpr const char* dialogMessage =
        "Orbenvaile stops sharing usage data and asks for what it already sent, and your feedback, to be deleted. "
        "Your account, team, Macs, settings and Orbenvaile News stay as they are.";

    // `work` runs the blocking removal; `main` is where the state lives.
    static std::shared_ptr<UsageDataSection> make(std::shared_ptr<UsageData> facade, dispatch::Executor& main,
                                                  dispatch::Executor& work);

    bool sharing = false;
    bool confirmsRemoval = false;
    bool removing = false;
    bool failed = false;
    std::function<void()> changed;

    void toggle(bool on);
    void requestRemoval();
    void confirmRemoval();
    void dismissDialog();
    // What toggling on does, at once.
    void enableSharing();

private:
    UsageDataSection(std::shared_ptr<UsageData> facade, dispatch::Executor& main, dispatch::Executor& work);
    dispatch::Async<void> removeData();
    void tell() const {
        if (changed) changed();
    }

    std::shared_ptr<UsageData> facade_;
    dispatch::Executor& main_;
    dispatch::Executor& work_;
};

// The one flag both feedback entry points raise; the settings window shows the composer while set.
class FeedbackComposer {
public:
    static FeedbackComposer& shared();

    bool isShown() const { return isShown_; }
    // Observers hear only of a change.
    void setShown(bool shown) {
        if (shown == isShown_) return;
        isShown_ = shown;
        if (changed) changed();
    }
    std::function<void()> changed;

private:
    bool isShown_ = false;
};

}  // namespace Orbenvaile::telemetry
