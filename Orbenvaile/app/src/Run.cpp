#include <openssl/crypto.h>

#include <QApplication>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Orbenvaile/LiveCore/LiveAccount.hpp"
#include "Orbenvaile/LiveCore/LiveSignInSheets.hpp"
#include "Orbenvaile/app/App.hpp"
#include "Orbenvaile/app/LiveParts.hpp"
#include "Orbenvaile/app/StartUp.hpp"
#include "Orbenvaile/app/TelemetryParts.hpp"
#include "Orbenvaile/screen_share/ScreenShareView.hpp"
#include "Orbenvaile/shell/DisplayCheck.hpp"
#include "Orbenvaile/shell/Shell.hpp"
#include "Orbenvaile/telemetry/SystemLog.hpp"
#include "Orbenvaile/updater/qt/LiveUpdates.hpp"
#include "OrbenvaileEngine/platform/UserDefaults.hpp"

namespace Orbenvaile::app {

using dispatch::LogLevel;

int run(int argc, char** argv, Variations variations) {
    // Requests still finishing on their threads as the process exits must not meet an OpenSSL
    // already torn down by its exit handler: the system frees its memory instead.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    // Every line goes to the process's system log, which also writes it to standard error.
    telemetry::SystemLogSink log(telemetry::SystemLog::shared());
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    auto instance = claimInstance(log, arguments);
    if (instance.exitCode) return *instance.exitCode;
    // Where the consent buttons can judge who pressed (see choosePlatform); for this process only.
    const auto windows = shell::applyPlatformChoice(shell::DisplaySession::current());
    // Without a display Qt would abort: say so in one line, before any marker or crash record.
    if (const auto problem = shell::displayProblem(shell::DisplaySession::current())) {
        std::fprintf(stderr, "orbenvaile: cannot open the display: %s\n", problem->c_str());
        return 1;
    }
    const RunningMarker running;
    installCrashRecords(log);

    QApplication app(argc, argv);
    shell::forgetPlatformChoice(windows);
    log.write(LogLevel::info, "app",
              "windows through " + QApplication::platformName().toStdString() + " (" + windows.reason +
                  "): consent presses judged by " +
                  (shell::pressRuleFor(QApplication::platformName().toStdString()) == shell::PressRule::posted
                       ? "what this program posted"
                       : "their X events"));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName("Orbenvaile");
    QApplication::setDesktopFileName("orbenvaile");
    AppContext context;
    auto& defaults = OrbenvaileEngine::platform::UserDefaults::standard();
    defaults.setNotice([&log](const std::string& line) { log.write(LogLevel::error, "UserDefaults", line); });
    bool knowsProgram = false;
    const auto program = runningProgram(knowsProgram);

    LiveParts live(context, defaults, log, variations);
    auto& wiring = live.wiring;
    WebSignIn signIn(context, log, live.account, program, knowsProgram);

    shell::ShellOptions options;
    options.arguments = arguments;
    if (instance.lock) options.instanceFolder = instance.folder;
    options.webCallback = [&signIn](const std::string& url) { return signIn.web.deliver(url); };
    options.computerName = [] { return std::optional<std::string>(live::computerName()); };
    options.openAddress = [&signIn](const std::string& address) { signIn.openAddress(address); };
    options.registry = &live.windows;
    options.previewSurface = [&wiring] { return wiring.preview(); };
    // Updates from the feed and key this build names; without them they stay off.
    updater::qt::LiveUpdates updates({context.main, context.clock, log, defaults, program, arguments, options.openAddress});
    auto& system = live.system;
    const shell::ShellPlatform platform{system.power, system.hotKeys,  system.sounds, system.settings(), *system.presses,
                                        defaults,     log,            context.clock, context.main,      system.session.wayland};
    shell::QtAlerts alerts;
    const auto model = shell::makeAppModel(
        platform, alerts, live.facade, live.watched,
        std::make_shared<LiveSignInSheets>(signIn.web, LiveSignInSheets::startingWith(wiring.account()),
                                           LiveSignInSheets::Providers::of(live.account.config)));
    TelemetryParts telemetry(context, live.account.config, running.previousRunUnclean(), program);
    auto hooks = telemetry.hooks(model, live.client);
    hooks.stopControlService = [helper = live.helper] { helper->stop(); };
    hooks.appUpdater = &updates.updater();
    // A session's window: the viewing view around the session's canvas.
    hooks.sessionContent = [model, &wiring](const std::string& id) -> QWidget* {
        return new screen_share::ScreenShareView(model, id, [&wiring, id] { return wiring.canvas(id); });
    };
    shell::Shell shell(platform, model, std::move(hooks), options);
    // The updater's own hook: the quit rule is the shell's.
    updates.quit = [&shell] { shell.requestQuit(); };
    Composition composition{context, shell, *live.facade, wiring};
    const auto variation = variations.afterShell ? variations.afterShell(composition) : nullptr;
    shell::installQuitSignals(&shell, [&shell] { shell.requestQuit(); });
    shell.launch();
    shell.openLinks(arguments);
    const int code = QApplication::exec();
    updates.installOnQuit();
    // Work still queued for the main thread goes now, while the parts it refers to live: an answer
    // it carried wakes its waiter, which must still find its object.
    context.settleAtQuit();
    return code;
}

}  // namespace Orbenvaile::app
