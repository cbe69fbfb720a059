// Tells the user, once, that an older application also called Orbenvaile left a login agent
// behind that reopens Orbenvaile after every quit, and where its file is. The log line is written
// at every launch that finds such a file.
//
// Login agents live in $XDG_CONFIG_HOME/systemd/user here; the application passes that folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrbenvaileEngine/platform/UserDefaults.hpp"
#include "dispatch/Executor.hpp"
#include "dispatch/Log.hpp"

namespace Orbenvaile {

class OldWatchdogNotice {
public:
    static constexpr std::string_view kShownKey = "oldWatchdogNoticeShown";
    static constexpr std::chrono::milliseconds kAlertDelay{1000};
    static constexpr std::string_view kRevealButton = "Show in Finder";
    static constexpr std::string_view kOkButton = "OK";

    struct Alert {
        std::string title;
        std::string text;
        std::vector<std::string> buttons;  // the first reveals `files`, the second only closes
        std::vector<std::filesystem::path> files;
    };

    using Show = std::function<void(const Alert& alert)>;

    // The login-agent folder: systemd/user in the user's configuration folder.
    static std::optional<std::filesystem::path> agentFolderFor(const char* xdgConfigHome, const char* home);

    // The entries of `folder` whose names end in ".orbenvaile.watchdog.plist" in any letter case,
    // in plain text order; an unreadable folder has none.
    static std::vector<std::filesystem::path> findFiles(const std::filesystem::path& folder);

    // The alert for `files`, their paths shown with `home` written as "~".
    static Alert alert(const std::vector<std::filesystem::path>& files, std::string_view home);

    // Logs what `folder` holds and, the first time anything is found, marks the notice shown in
    // `defaults` and has `show` called with the alert on `main` `kAlertDelay` later. The timer
    // given back is that pending alert: the caller keeps it until it has fired.
    [[nodiscard]] static dispatch::Timer check(OrbenvaileEngine::platform::UserDefaults& defaults,
                                               const std::filesystem::path& folder, std::string_view home,
                                               dispatch::LogSink& log, dispatch::Executor& main, Show show);
};

}  // namespace Orbenvaile
