#include "Orbenvaile/telemetry/Sections.hpp"

#include "KTWelkorLite/Facade.hpp"

namespace Orbenvaile::telemetry {

namespace {

class FacadeUsageData final : public UsageData {
public:
    explicit FacadeUsageData(KTWelkorLite::KTWelkorLite& f) : f_(f) {}
    bool analyticsEnabled() const override { return f_.analyticsEnabled(); }
    void setAnalyticsEnabled(bool enabled) override { f_.setAnalyticsEnabled(enabled); }
    void track(const KTWelkorLite::WelkorEventName& name, const KTWelkorLite::WelkorProperties& properties) override {
        f_.track(name, properties);
    }
    void removeMyData() override { (void)f_.removeMyData(); }

private:
    KTWelkorLite::KTWelkorLite& f_;
};

}  // namespace

std::shared_ptr<UsageData> usageDataOver(KTWelkorLite::KTWelkorLite& facade) {
    return std::make_shared<FacadeUsageData>(facade);
}

std::shared_ptr<UsageDataSection> UsageDataSection::make(std::shared_ptr<UsageData> facade, dispatch::Executor& main,
                                                         dispatch::Executor& work) {
    return std::shared_ptr<UsageDataSection>(new UsageDataSection(std::move(facade), main, work));
}

UsageDataSection::UsageDataSection(std::shared_ptr<UsageData> facade, dispatch::Executor& main,
                                   dispatch::Executor& work)
    : facade_(std::move(facade)), main_(main), work_(work) {
    sharing = facade_->analyticsEnabled();
}

void UsageDataSection::toggle(bool on) {
    if (removing) return;
    if (on) {
        enableSharing();
    } else {
        confirmsRemoval = true;
        tell();
    }
}

void UsageDataSection::enableSharing() {
    bool switched = true;
    try {
        facade_->setAnalyticsEnabled(true);
    } catch (...) {
        switched = false;
    }
    if (switched) {
        try {
            facade_->track(KTWelkorLite::WelkorEventName::settingsChanged(),
                           {{"feature", std::string("usage_data")}, {"status", std::string("enabled")}});
        } catch (...) {
        }
        failed = false;
    }
    sharing = facade_->analyticsEnabled();
    tell();
}

void UsageDataSection::requestRemoval() {
    if (removing) return;
    confirmsRemoval = true;
    tell();
}

void UsageDataSection::dismissDialog() {
    confirmsRemoval = false;
    tell();
}

void UsageDataSection::confirmRemoval() {
    confirmsRemoval = false;
    if (removing) return;
    removing = true;
    tell();
    dispatch::spawn(removeData());
}

dispatch::Async<void> UsageDataSection::removeData() {
    auto self = shared_from_this();
    co_await dispatch::switchTo(work_);
    bool ok = true;
    try {
        facade_->removeMyData();
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        try {
            facade_->setAnalyticsEnabled(false);
        } catch (...) {
        }
    }
    co_await dispatch::switchTo(main_);
    failed = !ok;
    sharing = facade_->analyticsEnabled();
    removing = false;
    tell();
}

FeedbackComposer& FeedbackComposer::shared() {
    static auto* composer = new FeedbackComposer;
    return *composer;
}

}  // namespace Orbenvaile::telemetry
