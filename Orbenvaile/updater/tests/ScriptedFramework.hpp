// A stand-in for the update machinery that records what the wrapper asks of it; its state is set
// by the test.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Orbenvaile/updater/UpdateFramework.hpp"

namespace Orbenvaile::updater {

class ScriptedFramework final : public UpdateFramework {
public:
    std::vector<std::string> calls;
    bool canCheck = true;
    std::optional<std::int64_t> last;
    bool checks = true;
    bool downloads = false;
    std::optional<std::string> feed = std::string("https://updates.example/feed");
    std::shared_ptr<std::function<void()>> observer;

    void start(UpdaterDelegate&) override { calls.push_back("start"); }
    void checkForUpdates() override { calls.push_back("check"); }
    bool canCheckForUpdates() const override { return canCheck; }
    std::shared_ptr<void> observeCanCheck(std::function<void()> changed) override {
        observer = std::make_shared<std::function<void()>>(std::move(changed));
        (*observer)();
        return observer;
    }
    std::optional<std::int64_t> lastCheck() const override { return last; }
    bool automaticallyChecks() const override { return checks; }
    void setAutomaticallyChecks(bool on) override {
        calls.push_back(std::string("checks=") + (on ? "on" : "off"));
        checks = on;
    }
    bool automaticallyDownloads() const override { return downloads; }
    void setAutomaticallyDownloads(bool on) override {
        calls.push_back(std::string("downloads=") + (on ? "on" : "off"));
        downloads = on;
    }
    std::optional<std::string> feedAddress() const override { return feed; }
};

}  // namespace Orbenvaile::updater
