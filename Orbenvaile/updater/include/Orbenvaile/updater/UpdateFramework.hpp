// The operations of the update machinery that the wrapper drives: start with a delegate, a check
// the person asked for, an observable can-check flag, the last check, the two automatic settings,
// the feed address, and the delegate's six callbacks with their resume and install actions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Orbenvaile::updater {

// One release named by the feed.
struct UpdateItem {
    std::string version;         // the build number, compared part by part
    std::string displayVersion;  // what a person reads, "1.2"
    std::string archive;         // https address of the zip archive
    std::uint64_t size = 0;      // the archive's size in bytes
    std::string sha256;          // the archive's SHA-256, lower-case hex
    std::string page;            // https address where a person gets the release by hand
    bool operator==(const UpdateItem&) const = default;
};

// Why a cycle ended without an installation; `noUpdateFound` is the quiet ending.
struct UpdateError {
    static constexpr int noUpdateFound = 1001;
    static constexpr int feedUnreadable = 2001;
    static constexpr int feedNotSigned = 2002;
    static constexpr int downloadFailed = 2003;
    static constexpr int updateNotVerified = 2004;
    static constexpr int installFailed = 2005;
    static constexpr int feedNotFresh = 2006;  // signed, but older than a feed already read or too old
    int code = 0;
    std::string description;
    bool operator==(const UpdateError&) const = default;
};

// The loaded feed's signature check, with the numbers the delegate compares against.
enum class FeedSignature { notChecked = 0, verified = 1, failed = 2 };

class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;
    // Before relaunching into an installed update: true holds the relaunch until `resume` runs.
    virtual bool shouldPostponeRelaunch(const UpdateItem& item, std::function<void()> resume) = 0;
    // An update is ready to install when the application quits; `installNow` installs it and
    // relaunches at once. True: the application takes care of the installation.
    virtual bool willInstallUpdateOnQuit(const UpdateItem& item, std::function<void()> installNow) = 0;
    virtual void didFinishLoadingFeed(FeedSignature signature) = 0;
    virtual void didFindValidUpdate(const UpdateItem& item) = 0;
    virtual void didFinishUpdateCycle(const std::optional<UpdateError>& error) = 0;
    virtual void willNotScheduleUpdateCheck() = 0;
};

class UpdateFramework {
public:
    virtual ~UpdateFramework() = default;
    // Starts the updater at once with `delegate`, which outlives it.
    virtual void start(UpdaterDelegate& delegate) = 0;
    // A check the person asked for; the machinery reports its outcome to the person itself.
    virtual void checkForUpdates() = 0;
    virtual bool canCheckForUpdates() const = 0;
    // Runs `changed` on every change of canCheckForUpdates(), on the main executor, until the
    // returned handle is dropped.
    [[nodiscard]] virtual std::shared_ptr<void> observeCanCheck(std::function<void()> changed) = 0;
    // Wall-clock milliseconds of the last completed check.
    virtual std::optional<std::int64_t> lastCheck() const = 0;
    virtual bool automaticallyChecks() const = 0;
    virtual void setAutomaticallyChecks(bool on) = 0;
    virtual bool automaticallyDownloads() const = 0;
    virtual void setAutomaticallyDownloads(bool on) = 0;
    virtual std::optional<std::string> feedAddress() const = 0;
};

}  // namespace Orbenvaile::updater
