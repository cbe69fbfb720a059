#include "Orbenvaile/OldWatchdogNotice.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace Orbenvaile {
namespace {

constexpr std::string_view kSuffix = ".orbenvaile.watchdog.plist";
constexpr std::string_view kTitle = "The earlier Orbenvaile left something behind";
constexpr std::string_view kText =
    "An older app also called Orbenvaile installed a background item that reopens Orbenvaile whenever it is not "
    "running, so quitting Orbenvaile would not keep it closed.\n\nTo remove it, delete this file, then log out and "
    "back in:\n";
constexpr std::string_view kLogLine = "old Orbenvaile watchdog found: ";

bool endsWithIgnoringCase(std::string_view name, std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    const std::string_view tail = name.substr(name.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    if (from.empty()) return text;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

std::optional<std::filesystem::path> OldWatchdogNotice::agentFolderFor(const char* xdgConfigHome, const char* home) {
    auto folder = OrbenvaileEngine::platform::UserDefaults::configHome(xdgConfigHome, home);
    if (folder) *folder = *folder / "systemd" / "user";
    return folder;
}

std::vector<std::filesystem::path> OldWatchdogNotice::findFiles(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (endsWithIgnoringCase(name, kSuffix)) names.push_back(std::move(name));
    }
    if (error) return {};
    std::sort(names.begin(), names.end());
    std::vector<std::filesystem::path> files;
    for (const auto& name : names) files.push_back(folder / name);
    return files;
}

OldWatchdogNotice::Alert OldWatchdogNotice::alert(const std::vector<std::filesystem::path>& files,
                                                  std::string_view home) {
    std::string text(kText);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i > 0) text += '\n';
        text += replaceAll(files[i].string(), home, "~");
    }
    return {std::string(kTitle), std::move(text), {std::string(kRevealButton), std::string(kOkButton)}, files};
}

dispatch::Timer OldWatchdogNotice::check(OrbenvaileEngine::platform::UserDefaults& defaults,
                                         const std::filesystem::path& folder, std::string_view home,
                                         dispatch::LogSink& log, dispatch::Executor& main, Show show) {
    const auto files = findFiles(folder);
    if (files.empty()) return {};
    std::string line(kLogLine);
    for (std::size_t i = 0; i < files.size(); ++i) line += (i > 0 ? ", " : "") + files[i].string();
    log.write(dispatch::LogLevel::info, "app", line);
    if (defaults.boolean(kShownKey) == true) return {};
    defaults.setBool(kShownKey, true);
    const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(kAlertDelay).count();
    return main.after(static_cast<dispatch::Micros>(delay), [show = std::move(show), shown = alert(files, home)] {
        show(shown);
    });
}

}  // namespace Orbenvaile
