#include "Orbenvaile/telemetry/LogExport.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "Orbenvaile/telemetry/LogRedaction.hpp"

namespace Orbenvaile::telemetry {

std::optional<std::string> compose(const std::vector<LogSection>& sections, const std::vector<std::string>& knownNames,
                                   const std::string& homeDirectory, std::size_t byteBudget) {
    std::vector<const LogSection*> kept;
    for (const auto& s : sections)
        if (s.body && !s.body->empty()) kept.push_back(&s);
    if (kept.empty()) return std::nullopt;
    const std::size_t share = byteBudget / kept.size();
    const std::size_t perSection = share > 200 ? share - 200 : 0;
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += '\n';
        out += "== " + kept[i]->title + " ==\n";
        out += tail(redact(*kept[i]->body, knownNames, homeDirectory), perSection);
    }
    return out;
}

std::optional<std::string> readTail(const std::filesystem::path& file, std::size_t maxBytes) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> result;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        const auto size = static_cast<std::size_t>(st.st_size);
        const std::size_t want = std::min(size, maxBytes);
        std::string bytes(want, '\0');
        std::size_t got = 0;
        const off_t start = static_cast<off_t>(size - want);
        while (got < want) {
            const ssize_t n = ::pread(fd, bytes.data() + got, want - got, start + static_cast<off_t>(got));
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
        if (!bytes.empty()) result = validUTF8(bytes);
    }
    ::close(fd);
    return result;
}

std::string isoTime(std::int64_t wallMs) {
    const std::time_t seconds = static_cast<std::time_t>(wallMs >= 0 ? wallMs / 1000 : (wallMs - 999) / 1000);
    const int millis = static_cast<int>(wallMs - static_cast<std::int64_t>(seconds) * 1000);
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return buffer;
}

std::optional<std::string> systemLogText(const SystemLog& log, std::int64_t sinceMs) {
    auto entries = log.entries(appSubsystem, sinceMs);
    if (entries.empty()) return std::nullopt;
    const std::size_t first = entries.size() > SystemLog::capacity ? entries.size() - SystemLog::capacity : 0;
    std::string out;
    for (std::size_t i = first; i < entries.size(); ++i) {
        if (i > first) out += '\n';
        out += isoTime(entries[i].wallMs) + " [" + entries[i].category + "] " + entries[i].message;
    }
    return out;
}

std::string homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

std::filesystem::path LogSources::appLog(bool previousRun) const {
    return logFolder / (logName + (previousRun ? ".1.log" : ".log"));
}

LogSources LogSources::standard() {
    LogSources s;
    s.logFolder = LiveLog::defaultFolder();
    s.systemLog = &SystemLog::shared();
    s.clock = &dispatch::systemClock();
    s.home = homeDirectory();
    return s;
}

std::optional<std::string> diagnosticLog(const std::vector<std::string>& knownNames, const LogSources& sources) {
    std::optional<std::string> system;
    if (sources.systemLog && sources.clock)
        system = systemLogText(*sources.systemLog, sources.clock->wallMs() - systemLogWindowMs);
    const std::vector<LogSection> sections{
        {"Orbenvaile log, this run", sources.appLogTail(false)},
        {std::string("System log, this run (") + appSubsystem + ")", system},
        {"Orbenvaile log, previous run", sources.appLogTail(true)},
    };
    return compose(sections, knownNames, sources.home, diagnosticLogBudget);
}

}  // namespace Orbenvaile::telemetry
