// The process's system log: every entry (time, subsystem, category, message) is echoed to standard
// error and the newest ones are kept in memory, where the log collection reads this run's entries.
// A log message is composed from a format whose "%{public}s" arguments show and whose other string
// arguments ("%s", "%{private}s") are kept as "<private>".
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Orbenvaile/LiveLog/LiveLog.hpp"
#include "dispatch/Clock.hpp"
#include "dispatch/Log.hpp"

namespace Orbenvaile::telemetry {

// The application's logging subsystem.
inline constexpr const char* appSubsystem = "com.quellmark.orbenvaile";

struct SystemLogEntry {
    std::int64_t wallMs = 0;
    dispatch::LogLevel level = dispatch::LogLevel::info;
    std::string subsystem;
    std::string category;
    std::string message;
    bool operator==(const SystemLogEntry&) const = default;
};

class SystemLog {
public:
    static constexpr std::size_t capacity = 5000;
    using Echo = std::function<void(const SystemLogEntry&)>;

    explicit SystemLog(const dispatch::Clock& clock, Echo echo = stderrEcho);
    SystemLog(const SystemLog&) = delete;
    SystemLog& operator=(const SystemLog&) = delete;

    // The process's log on the system clock, echoing to standard error; never released.
    static SystemLog& shared();
    // "<3>subsystem [category] message" (priority 3 for errors, 6 otherwise, 7 for debug).
    static void stderrEcho(const SystemLogEntry& entry);

    // Any thread.
    void record(dispatch::LogLevel level, std::string_view subsystem, std::string_view category,
                std::string_view message);
    // The kept entries of `subsystem` from `sinceMs` on, oldest first.
    std::vector<SystemLogEntry> entries(std::string_view subsystem, std::int64_t sinceMs) const;

    // The log file's mirror: each line becomes an entry of the application's subsystem.
    LiveLog::Mirror liveLogMirror(std::string category);

private:
    const dispatch::Clock& clock_;
    Echo echo_;
    mutable std::mutex mutex_;
    std::deque<SystemLogEntry> entries_;
};

// "%{public}s" takes the next argument, "%s" and "%{private}s" take it as "<private>", "%%" is "%".
std::string composeLogMessage(std::string_view format, const std::vector<std::string>& arguments);

// One subsystem and category of a SystemLog.
class Logger {
public:
    Logger(SystemLog& log, std::string subsystem, std::string category)
        : log_(&log), subsystem_(std::move(subsystem)), category_(std::move(category)) {}

    void log(dispatch::LogLevel level, std::string_view format, const std::vector<std::string>& arguments = {}) const;
    void error(std::string_view format, const std::vector<std::string>& arguments = {}) const {
        log(dispatch::LogLevel::error, format, arguments);
    }
    void info(std::string_view format, const std::vector<std::string>& arguments = {}) const {
        log(dispatch::LogLevel::info, format, arguments);
    }
    const std::string& category() const { return category_; }

private:
    SystemLog* log_;
    std::string subsystem_;
    std::string category_;
};

// The application's LogSink on a SystemLog: lines the code composed itself, all public.
class SystemLogSink final : public dispatch::LogSink {
public:
    explicit SystemLogSink(SystemLog& log, std::string subsystem = appSubsystem)
        : log_(log), subsystem_(std::move(subsystem)) {}
    void write(dispatch::LogLevel level, std::string_view category, std::string_view message) override {
        log_.record(level, subsystem_, category, message);
    }

private:
    SystemLog& log_;
    std::string subsystem_;
};

}  // namespace Orbenvaile::telemetry
