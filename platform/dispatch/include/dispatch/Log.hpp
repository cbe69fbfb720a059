// Where the application side's log lines go: a sink. Objects are handed one; tests hand them a
// RecordingLogSink and read back what was written.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace dispatch {

enum class LogLevel { debug, info, error };

class LogSink {
public:
    virtual ~LogSink() = default;
    // `category` names the writer (a file or type); any thread may write.
    virtual void write(LogLevel level, std::string_view category, std::string_view message) = 0;
};

// Writes "level category: message" lines to standard error.
class StderrLogSink final : public LogSink {
public:
    void write(LogLevel level, std::string_view category, std::string_view message) override;

private:
    std::mutex mutex_;
};

// Keeps every line for a test to read.
class RecordingLogSink final : public LogSink {
public:
    struct Line {
        LogLevel level;
        std::string category;
        std::string message;
        bool operator==(const Line&) const = default;
    };

    void write(LogLevel level, std::string_view category, std::string_view message) override;
    std::vector<Line> lines() const;
    // True when some line's message contains `text`.
    bool contains(std::string_view text) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

// Drops everything.
LogSink& nullLogSink();

}  // namespace dispatch
