// The update machinery of our own: reads the signed feed, picks a newer release, asks the person
// (or, with automatic downloads, goes on by itself), downloads and verifies the archive, has it
// unpacked beside the program, and hands the wrapper the action that swaps it in and relaunches.
// A copy the person cannot replace (installed by the system) is never touched: the person is told
// the new version and where to get it. Lives on the main executor; fetching, verifying and
// unpacking run on a worker.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Orbenvaile/updater/UpdateFramework.hpp"
#include "OrbenvaileEngine/platform/UserDefaults.hpp"
#include "dispatch/Clock.hpp"
#include "dispatch/Executor.hpp"
#include "dispatch/Log.hpp"

namespace Orbenvaile::updater {

// Blocking transfers; called on the worker.
class UpdateFetcher {
public:
    struct Fetched {
        std::optional<std::string> error;  // why nothing usable came
        std::string body;
    };
    virtual ~UpdateFetcher() = default;
    // The body at `address` (https only), refused when larger than `limit` bytes.
    virtual Fetched fetch(const std::string& address, std::size_t limit) = 0;
    // What `address` serves, written to the open file `into`; refused past `limit` bytes. None: it
    // worked.
    virtual std::optional<std::string> download(const std::string& address, int into, std::uint64_t limit) = 0;
};

// Where and how this copy of the program is replaced.
class UpdateInstaller {
public:
    virtual ~UpdateInstaller() = default;
    // The program's folder belongs to the person, so the program may replace it.
    virtual bool installsInPlace() const = 0;
    // Where archives are downloaded to: a folder of this user's alone, made when missing.
    virtual std::filesystem::path downloadFolder() const = 0;
    // Unpacks a verified archive beside the program (worker), read from the open file `archive` it
    // was verified from: the name may have been given another file since. None: it worked.
    virtual std::optional<std::string> stage(int archive) = 0;
    // Swaps the unpacked copy in place of the program's folder. None: it worked.
    virtual std::optional<std::string> swap() = 0;
    // Ends this process and starts the swapped-in program.
    virtual void relaunch() = 0;
};

// The machinery's own windows (main executor).
class UpdatePrompts {
public:
    virtual ~UpdatePrompts() = default;
    // A newer version this copy can install: `answer(true)` downloads and installs it.
    virtual void offer(const UpdateItem& item, std::function<void(bool install)> answer) = 0;
    // A newer version this copy cannot install itself.
    virtual void elsewhere(const UpdateItem& item) = 0;
    // How a check the person asked for ended without an update: up to date, or the failure.
    virtual void finished(const UpdateError& error) = 0;
};

inline constexpr dispatch::Micros checkInterval = 24ull * 3600 * 1'000'000;
inline constexpr dispatch::Micros firstCheckDelay = 60'000'000;

class Updater final : public UpdateFramework {
public:
    static constexpr std::string_view kAutomaticallyChecksKey = "updateAutomaticallyChecks";
    static constexpr std::string_view kAutomaticallyDownloadsKey = "updateAutomaticallyDownloads";
    static constexpr std::string_view kLastCheckKey = "updateLastCheck";
    // The highest sequence of a feed read so far: no feed below it is read again.
    static constexpr std::string_view kFeedSequenceKey = "updateFeedSequence";

    struct Config {
        std::string feedAddress;
        std::string publicKey;       // base64 Ed25519 public key
        std::string currentVersion;  // this build's number
    };
    struct Ports {
        UpdateFetcher& fetcher;
        UpdateInstaller& installer;
        UpdatePrompts& prompts;
        OrbenvaileEngine::platform::UserDefaults& defaults;
        dispatch::Executor& main;
        dispatch::Executor& worker;
        dispatch::Clock& clock;
        dispatch::LogSink& log;
    };

    Updater(Config config, Ports ports);
    ~Updater() override;

    void start(UpdaterDelegate& delegate) override;
    void checkForUpdates() override;
    bool canCheckForUpdates() const override { return canCheck_; }
    std::shared_ptr<void> observeCanCheck(std::function<void()> changed) override;
    std::optional<std::int64_t> lastCheck() const override;
    bool automaticallyChecks() const override;
    void setAutomaticallyChecks(bool on) override;
    bool automaticallyDownloads() const override;
    void setAutomaticallyDownloads(bool on) override;
    std::optional<std::string> feedAddress() const override { return config_.feedAddress; }

    // At quit: a downloaded update not yet installed is swapped in (without relaunching).
    void installOnQuit();

private:
    enum class Origin { person, schedule };

    void begin(Origin origin);
    void feedArrived(Origin origin, UpdateFetcher::Fetched fetched);
    void download(Origin origin, const UpdateItem& item);
    void downloaded(Origin origin, const UpdateItem& item, std::optional<UpdateError> failure);
    void relaunchInto(const UpdateItem& item);
    void swapAndRelaunch();
    void end(Origin origin, std::optional<UpdateError> failure);
    void setCanCheck(bool value);
    void schedule();
    void scheduleAfter(dispatch::Micros delay);
    template <class F>
    std::function<void()> guarded(F f);

    Config config_;
    Ports ports_;
    UpdaterDelegate* delegate_ = nullptr;
    bool canCheck_ = false;
    bool staged_ = false;
    std::vector<std::weak_ptr<std::function<void()>>> observers_;
    dispatch::Timer scheduled_;
    std::shared_ptr<Updater*> self_ = std::make_shared<Updater*>(this);
};

// Size first, then SHA-256, read in pieces from the start of the open file `archive`. None: it is
// what `item` names.
std::optional<UpdateError> verifyArchive(int archive, const UpdateItem& item);

}  // namespace Orbenvaile::updater
