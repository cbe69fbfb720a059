#include "Orbenvaile/telemetry/SystemLog.hpp"

#include <cstdio>

namespace Orbenvaile::telemetry {

SystemLog::SystemLog(const dispatch::Clock& clock, Echo echo) : clock_(clock), echo_(std::move(echo)) {}

SystemLog& SystemLog::shared() {
    static auto* log = new SystemLog(dispatch::systemClock());
    return *log;
}

void SystemLog::stderrEcho(const SystemLogEntry& e) {
    const int priority = e.level == dispatch::LogLevel::error ? 3 : e.level == dispatch::LogLevel::debug ? 7 : 6;
    const std::string line =
        "<" + std::to_string(priority) + ">" + e.subsystem + " [" + e.category + "] " + e.message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void SystemLog::record(dispatch::LogLevel level, std::string_view subsystem, std::string_view category,
                       std::string_view message) {
    SystemLogEntry entry{clock_.wallMs(), level, std::string(subsystem), std::string(category), std::string(message)};
    std::lock_guard lock(mutex_);
    if (echo_) echo_(entry);
    entries_.push_back(std::move(entry));
    while (entries_.size() > capacity) entries_.pop_front();
}

std::vector<SystemLogEntry> SystemLog::entries(std::string_view subsystem, std::int64_t sinceMs) const {
    std::lock_guard lock(mutex_);
    std::vector<SystemLogEntry> out;
    for (const auto& e : entries_)
        if (e.subsystem == subsystem && e.wallMs >= sinceMs) out.push_back(e);
    return out;
}

LiveLog::Mirror SystemLog::liveLogMirror(std::string category) {
    return [this, category = std::move(category)](int priority, LiveLog::Visibility visibility,
                                                 std::string_view text) {
        const bool shown = visibility == LiveLog::Visibility::publicText;
        record(priority <= 3 ? dispatch::LogLevel::error : dispatch::LogLevel::info, appSubsystem, category,
               shown ? text : LiveLog::privateMark);
    };
}

std::string composeLogMessage(std::string_view format, const std::vector<std::string>& arguments) {
    static constexpr std::string_view kPublic = "%{public}s", kPrivate = "%{private}s", kPlain = "%s";
    std::string out;
    std::size_t next = 0;
    const auto take = [&](bool shown) {
        if (next >= arguments.size()) return;
        out += shown ? arguments[next] : std::string("<private>");
        ++next;
    };
    for (std::size_t i = 0; i < format.size();) {
        const auto rest = format.substr(i);
        if (rest.starts_with(kPublic)) {
            take(true);
            i += kPublic.size();
        } else if (rest.starts_with(kPrivate)) {
            take(false);
            i += kPrivate.size();
        } else if (rest.starts_with(kPlain)) {
            take(false);
            i += kPlain.size();
        } else if (rest.starts_with("%%")) {
            out += '%';
            i += 2;
        } else {
            out += format[i++];
        }
    }
    return out;
}

void Logger::log(dispatch::LogLevel level, std::string_view format, const std::vector<std::string>& arguments) const {
    log_->record(level, subsystem_, category_, composeLogMessage(format, arguments));
}

}  // namespace Orbenvaile::telemetry
