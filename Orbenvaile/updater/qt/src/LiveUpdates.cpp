#include "Orbenvaile/updater/qt/LiveUpdates.hpp"

#include <cstdlib>

#include "Orbenvaile/model/Devices.hpp"
#include "Orbenvaile/updater/Updater.hpp"
#include "Orbenvaile/updater/platform/CurlUpdateFetcher.hpp"
#include "Orbenvaile/updater/platform/LinuxInstaller.hpp"
#include "Orbenvaile/updater/qt/UpdateViews.hpp"
#include "OrbenvaileEngine/platform/UserFolders.hpp"
#include "dispatch/SerialExecutor.hpp"

namespace Orbenvaile::updater::qt {

namespace fs = std::filesystem;

namespace {

// Never a shared temporary folder: another user could make it first and swap the archive there.
// Empty when no home is known: downloads are then refused.
fs::path downloadsFolder(const std::optional<fs::path>& home) {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && *cache == '/') return fs::path(cache) / "orbenvaile" / "updates";
    if (!home) return {};
    return *home / ".cache" / "orbenvaile" / "updates";
}

}  // namespace

struct LiveUpdates::Parts {
    platform::CurlUpdateFetcher fetcher;
    std::unique_ptr<platform::LinuxInstaller> installer;
    std::unique_ptr<QtUpdatePrompts> prompts;
    Updater* machinery = nullptr;
    // Last, so it goes first: the transfers still queued finish while what they use exists.
    dispatch::SerialExecutor worker{dispatch::QueueName::fromLabel("orbenvaile.updates")};
};

LiveUpdates::LiveUpdates(Options options) : parts_(std::make_unique<Parts>()) {
    const auto home = OrbenvaileEngine::platform::homeFolder(std::getenv("HOME"));
    parts_->installer = std::make_unique<platform::LinuxInstaller>(platform::LinuxInstaller::Options{
        options.program, downloadsFolder(home), home,
        [this, arguments = options.arguments](const fs::path& program) {
            platform::relaunchAtExit(program, arguments);
            if (quit) quit();
        }});
    parts_->prompts = std::make_unique<QtUpdatePrompts>(appShortVersion(), options.openAddress);
    Options o = options;
    updater_ = std::make_unique<AppUpdater>(
        builtUpdateValues(),
        [this, o](const UpdateBuildValues& values) -> std::unique_ptr<UpdateFramework> {
            auto machinery = std::make_unique<Updater>(
                Updater::Config{*values.feedAddress, *values.publicKey, appBuildVersion()},
                Updater::Ports{parts_->fetcher, *parts_->installer, *parts_->prompts, o.defaults, o.main,
                               parts_->worker, o.clock, o.log});
            parts_->machinery = machinery.get();
            return machinery;
        },
        options.main, options.log);
}

LiveUpdates::~LiveUpdates() {
    // The wrapper and the machinery go before the queue their transfers run on.
    updater_.reset();
}

void LiveUpdates::installOnQuit() {
    if (parts_->machinery) parts_->machinery->installOnQuit();
}

}  // namespace Orbenvaile::updater::qt
