// The application's own log file: one file per instance in the user's state folder, the previous
// run's kept as "<name>.1.log", one time-stamped line per write, at most about 4 MiB a run. Every
// line is mirrored to standard error with a journal priority prefix, marked private there as in the
// system log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "dispatch/Clock.hpp"
#include "dispatch/Executor.hpp"

namespace Orbenvaile {

class LiveLog {
public:
    // Written lines may name peers and paths: outside the file they show as "<private>". The log's
    // own troubles say nothing of anyone and stay readable.
    enum class Visibility { publicText, privateText };
    // Where a line goes besides the file: priority 6 (info) or 3 (error), its visibility and the text.
    using Mirror = std::function<void(int priority, Visibility visibility, std::string_view text)>;
    static constexpr std::string_view privateMark = "<private>";

    static constexpr std::int64_t sizeCap = 4 * 1024 * 1024;
    static constexpr std::size_t maxCharacters = 1000;

    // `folder` holds the files; `executor` does all the file work; `clock` gives the time stamps.
    LiveLog(std::filesystem::path folder, std::unique_ptr<dispatch::Executor> executor, const dispatch::Clock& clock,
            Mirror mirror);
    ~LiveLog();
    LiveLog(const LiveLog&) = delete;
    LiveLog& operator=(const LiveLog&) = delete;

    // The process-wide log in defaultFolder(), made on first use and never released.
    static LiveLog& shared();
    // $XDG_STATE_HOME/orbenvaile/logs, or ~/.local/state/orbenvaile/logs (the home from the
    // password database when $HOME is unset); empty when no home is known.
    static std::filesystem::path defaultFolder();
    // Writes "<6>text" / "<3>text" lines to standard error, a private text as "<private>".
    static void stderrMirror(int priority, Visibility visibility, std::string_view text);

    // Opens "<name>.log" after moving the previous one to "<name>.1.log"; waits for the log's
    // executor. Does nothing once a file is open.
    void open(const std::string& name);
    // Where later lines go besides the file; any thread.
    void setMirror(Mirror mirror);
    // Any thread; returns before the line reaches the file.
    void write(std::string_view text);
    // Waits until every line written so far has reached the file (tests, quitting).
    void flush();

    // The open file, if any.
    std::optional<std::filesystem::path> path() const;

    // The text as it goes into a line: control and format characters as spaces, cut after
    // maxCharacters characters with "…".
    static std::string cleanLine(std::string_view text);
    // "2025-03-04T05:06:07.890+01:00" in the local time zone.
    static std::string timeStamp(std::int64_t wallMs);

private:
    void append(const std::string& line);
    void mirror(int priority, Visibility visibility, std::string_view text) const;

    std::filesystem::path folder_;
    std::unique_ptr<dispatch::Executor> executor_;
    const dispatch::Clock& clock_;
    mutable std::mutex mirrorLock_;
    std::shared_ptr<const Mirror> mirror_;
    // Touched only on executor_.
    int fd_ = -1;
    std::int64_t written_ = 0;
    std::optional<std::filesystem::path> path_;
};

}  // namespace Orbenvaile
