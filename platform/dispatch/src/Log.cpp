#include "dispatch/Log.hpp"

#include <cstdio>

namespace dispatch {
namespace {

const char* levelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return "debug";
        case LogLevel::info: return "info";
        case LogLevel::error: return "error";
    }
    return "?";
}

class NullLogSink final : public LogSink {
public:
    void write(LogLevel, std::string_view, std::string_view) override {}
};

}  // namespace

void StderrLogSink::write(LogLevel level, std::string_view category, std::string_view message) {
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "%s %.*s: %.*s\n", levelName(level), static_cast<int>(category.size()), category.data(),
                 static_cast<int>(message.size()), message.data());
}

void RecordingLogSink::write(LogLevel level, std::string_view category, std::string_view message) {
    std::lock_guard lock(mutex_);
    lines_.push_back({level, std::string(category), std::string(message)});
}

std::vector<RecordingLogSink::Line> RecordingLogSink::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool RecordingLogSink::contains(std::string_view text) const {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_) {
        if (line.message.find(text) != std::string::npos) return true;
    }
    return false;
}

void RecordingLogSink::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

LogSink& nullLogSink() {
    static NullLogSink sink;
    return sink;
}

}  // namespace dispatch
