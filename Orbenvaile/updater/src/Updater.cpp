#include "Orbenvaile/updater/Updater.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "Orbenvaile/updater/UpdateFeed.hpp"
#include "OrbenvaileEngine/platform/UserFolders.hpp"

namespace Orbenvaile::updater {

using dispatch::LogLevel;

std::optional<UpdateError> verifyArchive(int archive, const UpdateItem& item) {
    const UpdateError notVerified{UpdateError::updateNotVerified, "The downloaded update does not verify."};
    struct stat st {};
    if (::fstat(archive, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != item.size)
        return notVerified;
    if (sodium_init() < 0) return notVerified;
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> buffer(1 << 16);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(archive, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return notVerified;
        if (n == 0) break;
        crypto_hash_sha256_update(&state, buffer.data(), static_cast<unsigned long long>(n));
        at += n;
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    if (item.sha256 != hex) return notVerified;
    return std::nullopt;
}

namespace {

// Downloads, verifies and unpacks one archive through one descriptor: what is unpacked is what was
// hashed, whatever becomes of the file's name meanwhile.
std::optional<UpdateError> fetchVerifyStage(const UpdateItem& item, const std::filesystem::path& file,
                                            UpdateFetcher& fetcher, UpdateInstaller& installer) {
    const auto cannotDownload = [](const std::string& why) {
        return UpdateError{UpdateError::downloadFailed, "The update could not be downloaded: " + why};
    };
    if (auto problem = OrbenvaileEngine::platform::makeProgramFolder(file.parent_path())) return cannotDownload(*problem);
    // A file left by a run that ended half-way; the folder is this user's alone.
    ::unlink(file.c_str());
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return cannotDownload(std::string("the download cannot be written: ") + std::strerror(errno));
    std::optional<UpdateError> failure;
    if (auto problem = fetcher.download(item.archive, fd, item.size)) {
        failure = cannotDownload(*problem);
    } else if (auto wrong = verifyArchive(fd, item)) {
        failure = wrong;
    } else if (auto unpacked = installer.stage(fd)) {
        failure = UpdateError{UpdateError::installFailed, "The update could not be unpacked: " + *unpacked};
    }
    ::close(fd);
    ::unlink(file.c_str());
    return failure;
}

}  // namespace

Updater::Updater(Config config, Ports ports) : config_(std::move(config)), ports_(ports) {}

Updater::~Updater() { *self_ = nullptr; }

template <class F>
std::function<void()> Updater::guarded(F f) {
    std::weak_ptr<Updater*> weak = self_;
    return [weak, f = std::move(f)]() mutable {
        if (auto self = weak.lock(); self && *self) f(**self);
    };
}

void Updater::start(UpdaterDelegate& delegate) {
    delegate_ = &delegate;
    setCanCheck(true);
    if (automaticallyChecks()) {
        schedule();
    } else {
        delegate_->willNotScheduleUpdateCheck();
    }
}

std::shared_ptr<void> Updater::observeCanCheck(std::function<void()> changed) {
    auto held = std::make_shared<std::function<void()>>(std::move(changed));
    observers_.push_back(held);
    (*held)();  // the initial value
    return held;
}

void Updater::setCanCheck(bool value) {
    if (canCheck_ == value) return;
    canCheck_ = value;
    std::erase_if(observers_, [](const auto& w) { return w.expired(); });
    for (const auto& weak : std::vector(observers_))
        if (auto fn = weak.lock()) (*fn)();
}

std::optional<std::int64_t> Updater::lastCheck() const {
    const auto ms = ports_.defaults.number(kLastCheckKey);
    if (!ms) return std::nullopt;
    return static_cast<std::int64_t>(*ms);
}

bool Updater::automaticallyChecks() const { return ports_.defaults.boolean(kAutomaticallyChecksKey).value_or(false); }

void Updater::setAutomaticallyChecks(bool on) {
    ports_.defaults.setBool(kAutomaticallyChecksKey, on);
    if (!delegate_) return;
    if (on) {
        schedule();
    } else {
        scheduled_.cancel();
        delegate_->willNotScheduleUpdateCheck();
    }
}

bool Updater::automaticallyDownloads() const {
    return ports_.defaults.boolean(kAutomaticallyDownloadsKey).value_or(false);
}

void Updater::setAutomaticallyDownloads(bool on) { ports_.defaults.setBool(kAutomaticallyDownloadsKey, on); }

void Updater::schedule() {
    dispatch::Micros delay = firstCheckDelay;
    if (const auto last = lastCheck()) {
        const std::int64_t dueMs = *last + static_cast<std::int64_t>(checkInterval / 1000);
        const std::int64_t leftMs = dueMs - ports_.clock.wallMs();
        delay = leftMs <= 0 ? 0 : std::min<dispatch::Micros>(static_cast<dispatch::Micros>(leftMs) * 1000, checkInterval);
    }
    scheduleAfter(delay);
}

void Updater::scheduleAfter(dispatch::Micros delay) {
    scheduled_ = ports_.main.after(delay, guarded([](Updater& u) {
        if (u.canCheck_) {
            u.begin(Origin::schedule);
        } else {
            u.scheduleAfter(firstCheckDelay);  // a check is under way: try again later
        }
    }));
}

void Updater::checkForUpdates() {
    if (!delegate_ || !canCheck_) return;
    begin(Origin::person);
}

void Updater::begin(Origin origin) {
    setCanCheck(false);
    std::weak_ptr<Updater*> weak = self_;
    ports_.worker.post([weak, origin, &fetcher = ports_.fetcher, &main = ports_.main, address = config_.feedAddress] {
        auto fetched = fetcher.fetch(address, maxFeedBytes);
        main.post([weak, origin, fetched = std::move(fetched)]() mutable {
            if (auto self = weak.lock(); self && *self) (*self)->feedArrived(origin, std::move(fetched));
        });
    });
}

void Updater::feedArrived(Origin origin, UpdateFetcher::Fetched fetched) {
    if (fetched.error) return end(origin, UpdateError{UpdateError::feedUnreadable, *fetched.error});
    FeedReading reading = readFeed(fetched.body, config_.publicKey);
    delegate_->didFinishLoadingFeed(reading.signature);
    if (reading.error) return end(origin, reading.error);
    std::optional<std::int64_t> highestSeen;
    if (const auto stored = ports_.defaults.number(kFeedSequenceKey); stored && *stored >= 0)
        highestSeen = static_cast<std::int64_t>(std::min(*stored, 9007199254740992.0));  // 2^53, past any sequence
    if (auto stale = judgeFreshness(reading.sequence, reading.date, highestSeen, ports_.clock.wallMs()))
        return end(origin, UpdateError{UpdateError::feedNotFresh, std::move(*stale)});
    if (!highestSeen || *reading.sequence > *highestSeen)
        ports_.defaults.setNumber(kFeedSequenceKey, static_cast<double>(*reading.sequence));
    ports_.defaults.setNumber(kLastCheckKey, static_cast<double>(ports_.clock.wallMs()));
    const auto item = newestUpdate(reading.items, config_.currentVersion);
    if (!item) return end(origin, UpdateError{UpdateError::noUpdateFound, "You’re up to date."});
    delegate_->didFindValidUpdate(*item);
    if (!ports_.installer.installsInPlace()) {
        ports_.prompts.elsewhere(*item);
        return end(origin, std::nullopt);
    }
    if (origin == Origin::schedule && automaticallyDownloads()) return download(origin, *item);
    ports_.prompts.offer(*item, [weak = std::weak_ptr<Updater*>(self_), origin, item = *item](bool install) {
        auto self = weak.lock();
        if (!self || !*self) return;
        if (install) {
            (*self)->download(origin, item);
        } else {
            (*self)->end(origin, std::nullopt);
        }
    });
}

void Updater::download(Origin origin, const UpdateItem& item) {
    std::weak_ptr<Updater*> weak = self_;
    const auto file = ports_.installer.downloadFolder() / ("orbenvaile-" + item.version + ".zip");
    ports_.worker.post([weak, origin, item, file, ports = ports_] {
        const std::optional<UpdateError> failure = fetchVerifyStage(item, file, ports.fetcher, ports.installer);
        ports.main.post([weak, origin, item, failure] {
            if (auto self = weak.lock(); self && *self) (*self)->downloaded(origin, item, failure);
        });
    });
}

void Updater::downloaded(Origin origin, const UpdateItem& item, std::optional<UpdateError> failure) {
    if (failure) return end(origin, failure);
    staged_ = true;
    // True in every case here: the wrapper installs at once or when no session runs any more.
    delegate_->willInstallUpdateOnQuit(item, guarded([item](Updater& u) { u.relaunchInto(item); }));
    end(origin, std::nullopt);
}

void Updater::relaunchInto(const UpdateItem& item) {
    if (!staged_) return;
    if (delegate_->shouldPostponeRelaunch(item, guarded([](Updater& u) { u.swapAndRelaunch(); }))) return;
    swapAndRelaunch();
}

void Updater::swapAndRelaunch() {
    if (!staged_) return;
    staged_ = false;
    if (auto problem = ports_.installer.swap()) {
        ports_.log.write(LogLevel::error, "app", "update install: " + *problem);
        return;
    }
    ports_.installer.relaunch();
}

void Updater::installOnQuit() {
    if (!staged_) return;
    staged_ = false;
    if (auto problem = ports_.installer.swap()) ports_.log.write(LogLevel::error, "app", "update install: " + *problem);
}

void Updater::end(Origin origin, std::optional<UpdateError> failure) {
    setCanCheck(true);
    if (origin == Origin::person && failure) ports_.prompts.finished(*failure);
    if (origin == Origin::schedule && automaticallyChecks()) {
        // A failed check leaves the last check where it was, already due: asking again at once
        // would fetch the feed over and over while it stays unusable.
        if (failure && failure->code != UpdateError::noUpdateFound) {
            scheduleAfter(checkInterval);
        } else {
            schedule();
        }
    }
    delegate_->didFinishUpdateCycle(failure);
}

}  // namespace Orbenvaile::updater
