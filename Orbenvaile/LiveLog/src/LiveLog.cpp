#include "Orbenvaile/LiveLog/LiveLog.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "Graphemes.hpp"
#include "OrbenvaileEngine/platform/UserFolders.hpp"
#include "dispatch/SerialExecutor.hpp"

namespace Orbenvaile {

namespace fs = std::filesystem;

LiveLog::LiveLog(fs::path folder, std::unique_ptr<dispatch::Executor> executor, const dispatch::Clock& clock,
                 Mirror mirror)
    : folder_(std::move(folder)), executor_(std::move(executor)), clock_(clock), mirror_(mirror ? std::make_shared<const Mirror>(std::move(mirror)) : nullptr) {}

LiveLog::~LiveLog() {
    // Lines already posted still reach the file.
    flush();
    if (fd_ >= 0) ::close(fd_);
}

LiveLog& LiveLog::shared() {
    static LiveLog* log = new LiveLog(defaultFolder(),
                                      std::make_unique<dispatch::SerialExecutor>(
                                          dispatch::QueueName{"com.quellmark.orbenvaile.log", "orb-log"}),
                                      dispatch::systemClock(), &LiveLog::stderrMirror);
    return *log;
}

fs::path LiveLog::defaultFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state == '/') return fs::path(state) / "orbenvaile" / "logs";
    // Never a shared temporary folder: another user could make it first and plant links in it.
    const auto home = OrbenvaileEngine::platform::homeFolder(std::getenv("HOME"));
    if (!home) return {};
    return *home / ".local" / "state" / "orbenvaile" / "logs";
}

void LiveLog::setMirror(Mirror mirror) {
    auto next = mirror ? std::make_shared<const Mirror>(std::move(mirror)) : nullptr;
    std::lock_guard lock(mirrorLock_);
    mirror_ = std::move(next);
}

void LiveLog::mirror(int priority, Visibility visibility, std::string_view text) const {
    std::shared_ptr<const Mirror> to;
    {
        std::lock_guard lock(mirrorLock_);
        to = mirror_;
    }
    if (to) (*to)(priority, visibility, text);
}

void LiveLog::stderrMirror(int priority, Visibility visibility, std::string_view text) {
    // One write per line so lines from several threads do not interleave.
    std::string line = "<" + std::to_string(priority) + ">";
    line.append(visibility == Visibility::privateText ? privateMark : text);
    line.push_back('\n');
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
}

void LiveLog::open(const std::string& name) {
    executor_->runSync([&] {
        if (fd_ >= 0) return;
        if (auto problem = OrbenvaileEngine::platform::makeProgramFolder(folder_)) {
            mirror(3, Visibility::publicText, "log file: " + *problem);
            return;
        }
        std::error_code ec;
        const fs::path current = folder_ / (name + ".log");
        const fs::path previous = folder_ / (name + ".1.log");
        fs::remove(previous, ec);
        fs::rename(current, previous, ec);
        int fd = ::open(current.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            mirror(3, Visibility::publicText, std::string("log file: ") + std::strerror(errno));
            return;
        }
        ::fchmod(fd, 0600);
        fd_ = fd;
        path_ = current;
    });
}

std::string LiveLog::cleanLine(std::string_view text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString spaced;
    for (std::int32_t i = 0; i < s.length();) {
        UChar32 c = s.char32At(i);
        i += U16_LENGTH(c);
        const auto type = u_charType(c);
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) c = 0x20;
        spaced.append(c);
    }
    bool cut = false;
    icu::UnicodeString kept = firstGraphemes(spaced, maxCharacters, &cut);
    if (cut) kept.append(static_cast<UChar>(0x2026));
    std::string out;
    kept.toUTF8String(out);
    return out;
}

std::string LiveLog::timeStamp(std::int64_t wallMs) {
    std::time_t seconds = static_cast<std::time_t>(wallMs / 1000);
    int millis = static_cast<int>(wallMs % 1000);
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[64];
    std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    long offset = local.tm_gmtoff;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    std::snprintf(stamp + n, sizeof stamp - n, ".%03d%c%02ld:%02ld", millis, sign, offset / 3600, (offset / 60) % 60);
    return stamp;
}

void LiveLog::write(std::string_view text) {
    std::string cleaned = cleanLine(text);
    mirror(6, Visibility::privateText, cleaned);
    std::string line = timeStamp(clock_.wallMs());
    line.push_back(' ');
    line += cleaned;
    line.push_back('\n');
    executor_->post([this, line = std::move(line)] { append(line); });
}

void LiveLog::append(const std::string& line) {
    if (fd_ < 0) return;
    if (written_ > sizeCap - 1) return;
    // A failed or short write drops the rest of the line; later lines still try.
    const ssize_t n = ::write(fd_, line.data(), line.size());
    if (n > 0) written_ += n;
}

void LiveLog::flush() {
    if (executor_->isCurrent()) return;
    executor_->runSync([] {});
}

std::optional<fs::path> LiveLog::path() const {
    std::optional<fs::path> out;
    executor_->runSync([&] { out = path_; });
    return out;
}

}  // namespace Orbenvaile
