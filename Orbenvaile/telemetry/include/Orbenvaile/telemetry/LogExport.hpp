// The redacted log text that leaves this machine: titled sections joined within a byte budget, each
// redacted and then cut to its share. The sources are the application's log files (this run and
// the one before) and this process's system log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Orbenvaile/telemetry/SystemLog.hpp"

namespace Orbenvaile::telemetry {

// The budget of a diagnostic log, and the most read of one log file.
inline constexpr std::size_t diagnosticLogBudget = 458752;
inline constexpr std::int64_t systemLogWindowMs = 3600 * 1000;

struct LogSection {
    std::string title;
    std::optional<std::string> body;  // none or empty: the section is left out
};

// "== title ==", a line feed and the body, redacted and cut to budget / sections - 200 bytes;
// sections joined by line feeds. None when no section has a body.
std::optional<std::string> compose(const std::vector<LogSection>& sections, const std::vector<std::string>& knownNames,
                                   const std::string& homeDirectory, std::size_t byteBudget);

// The last `maxBytes` bytes of `file` as UTF-8 (broken sequences as U+FFFD); none when it cannot be
// read or is empty. Only that much of the file is read.
std::optional<std::string> readTail(const std::filesystem::path& file, std::size_t maxBytes = diagnosticLogBudget);

// This run's entries of the application's subsystem since `sinceMs`, the newest 5000, as
// "<ISO 8601 UTC time> [category] message" lines; none when there are none.
std::optional<std::string> systemLogText(const SystemLog& log, std::int64_t sinceMs);

// "2026-12-16T12:06:52.123Z"
std::string isoTime(std::int64_t wallMs);

// The user's home folder: $HOME, else the password database's.
std::string homeDirectory();

// Where the diagnostic log comes from.
struct LogSources {
    std::filesystem::path logFolder;     // the application log's folder
    std::string logName = "orbenvaile";  // "<name>.log" this run, "<name>.1.log" the run before
    const SystemLog* systemLog = nullptr;
    const dispatch::Clock* clock = nullptr;
    std::string home;

    // The log file of this run or of the one before.
    std::filesystem::path appLog(bool previousRun) const;
    std::optional<std::string> appLogTail(bool previousRun) const { return readTail(appLog(previousRun)); }
    // The standard folder and name, the shared system log, the system clock and the home folder.
    static LogSources standard();
};

// The sections "Orbenvaile log, this run", "System log, this run (com.quellmark.orbenvaile)" and
// "Orbenvaile log, previous run", composed within 458752 bytes.
std::optional<std::string> diagnosticLog(const std::vector<std::string>& knownNames, const LogSources& sources);

}  // namespace Orbenvaile::telemetry
