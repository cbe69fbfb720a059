// The narrow interfaces through which the telemetry core reaches the machine: the user defaults,
// the queue file, delayed work and the wall clock; with their Linux implementations.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrbenvaileEngine/platform/UserDefaults.hpp"
#include "dispatch/Clock.hpp"
#include "dispatch/Executor.hpp"

namespace KTWelkorLite {

class WelkorKeyValueStore {
public:
    virtual ~WelkorKeyValueStore() = default;
    virtual std::optional<std::string> string(std::string_view key) const = 0;
    virtual void set(std::string_view value, std::string_view key) = 0;
    // None when the key was never written.
    virtual std::optional<bool> boolean(std::string_view key) const = 0;
    virtual void setBool(bool value, std::string_view key) = 0;
};

// Over the application's settings store ($XDG_CONFIG_HOME/orbenvaile/defaults.json).
class UserDefaultsWelkorStore final : public WelkorKeyValueStore {
public:
    explicit UserDefaultsWelkorStore(OrbenvaileEngine::platform::UserDefaults& defaults) : defaults_(defaults) {}
    std::optional<std::string> string(std::string_view key) const override { return defaults_.string(key); }
    void set(std::string_view value, std::string_view key) override { defaults_.setString(key, value); }
    std::optional<bool> boolean(std::string_view key) const override { return defaults_.boolean(key); }
    void setBool(bool value, std::string_view key) override { defaults_.setBool(key, value); }

private:
    OrbenvaileEngine::platform::UserDefaults& defaults_;
};

// Kept in memory only: for tests and for a user without a configuration folder.
class MemoryWelkorKeyValueStore final : public WelkorKeyValueStore {
public:
    std::optional<std::string> string(std::string_view key) const override;
    void set(std::string_view value, std::string_view key) override;
    std::optional<bool> boolean(std::string_view key) const override;
    void setBool(bool value, std::string_view key) override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> texts_;
    std::map<std::string, bool, std::less<>> flags_;
};

// Loads, saves and removes the queue document. Failures throw: WelkorError::persistenceFailed for
// the size limit, std::system_error for the file system's own errors.
class WelkorQueueStorage {
public:
    virtual ~WelkorQueueStorage() = default;
    virtual std::optional<std::string> load() = 0;
    virtual void save(const std::string& bytes) = 0;
    virtual void remove() = 0;
};

// The folder name that keeps one application's telemetry files apart: "/" becomes "_".
std::string storageNamespace(std::string_view bundleID);

// The user's data folder: an absolute $XDG_DATA_HOME, else $HOME/.local/share; none without either.
std::optional<std::filesystem::path> dataHome(const char* xdgDataHome, const char* home);

// <data home>/WelkorLite/<namespace>/events-v1.json; a file of 8,388,609 bytes or more is refused.
class FileWelkorQueueStorage final : public WelkorQueueStorage {
public:
    static constexpr std::uintmax_t kMaxBytes = 8'388'608;

    // Throws WelkorError::persistenceFailed when `dataHome` is none. Makes nothing on disk.
    FileWelkorQueueStorage(const std::optional<std::filesystem::path>& dataHome, std::string_view namespaceName,
                           std::string_view fileName = "events-v1.json");

    std::optional<std::string> load() override;
    void save(const std::string& bytes) override;
    void remove() override;
    const std::filesystem::path& fileURL() const { return file_; }

private:
    std::filesystem::path file_;
};

class WelkorRetryScheduler {
public:
    virtual ~WelkorRetryScheduler() = default;
    // Runs `work` once after `seconds`, never on the caller's thread before returning.
    virtual void schedule(double seconds, std::function<void()> work) = 0;
};

// Delayed work on a background executor; the timers live until they have fired.
class ExecutorRetryScheduler final : public WelkorRetryScheduler {
public:
    explicit ExecutorRetryScheduler(std::shared_ptr<dispatch::Executor> background) : background_(std::move(background)) {}
    void schedule(double seconds, std::function<void()> work) override;

private:
    std::shared_ptr<dispatch::Executor> background_;
    std::mutex mutex_;
    std::vector<dispatch::Timer> timers_;
};

// The wall clock in seconds since 2001-01-01 00:00:00 UTC (the queue file's time base).
class WelkorClock {
public:
    virtual ~WelkorClock() = default;
    virtual double now() const = 0;
};

inline constexpr double kSecondsFrom1970To2001 = 978'307'200.0;

// Over a kit clock (the system clock, or a ManualClock in tests).
class KitWelkorClock final : public WelkorClock {
public:
    explicit KitWelkorClock(const dispatch::Clock& clock) : clock_(clock) {}
    double now() const override { return static_cast<double>(clock_.wallMs()) / 1000.0 - kSecondsFrom1970To2001; }

private:
    const dispatch::Clock& clock_;
};

}  // namespace KTWelkorLite
