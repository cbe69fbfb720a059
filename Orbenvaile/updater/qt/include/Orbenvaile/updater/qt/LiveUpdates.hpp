// The updater as the program runs it: the build's feed and key, HTTPS transfers on a queue of
// their own, the installer for this copy, and the machinery's windows. With no feed or key in the
// build, only the wrapper exists and updates stay off.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Orbenvaile/updater/AppUpdater.hpp"
#include "OrbenvaileEngine/platform/UserDefaults.hpp"

namespace Orbenvaile::updater::qt {

class LiveUpdates {
public:
    struct Options {
        dispatch::Executor& main;
        dispatch::Clock& clock;
        dispatch::LogSink& log;
        OrbenvaileEngine::platform::UserDefaults& defaults;
        std::filesystem::path program;       // the running program, resolved
        std::vector<std::string> arguments;  // given again to the relaunched program
        std::function<void(const std::string&)> openAddress;
    };

    explicit LiveUpdates(Options options);
    ~LiveUpdates();

    AppUpdater& updater() { return *updater_; }
    // Quits the application (the quit rule); set by the creator before updates can install.
    std::function<void()> quit;
    // At quit: swaps in an update that was downloaded but not installed yet.
    void installOnQuit();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
    std::unique_ptr<AppUpdater> updater_;
};

}  // namespace Orbenvaile::updater::qt
