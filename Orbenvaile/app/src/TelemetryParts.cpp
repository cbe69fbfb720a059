#include "Orbenvaile/app/TelemetryParts.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include "KTWelkorLite/Composer.hpp"
#include "KTWelkorLite/Facade.hpp"
#include "KTWelkorLite/Identity.hpp"
#include "Orbenvaile/LiveCore/LiveAccount.hpp"
#include "Orbenvaile/telemetry/SectionViews.hpp"
#include "Orbenvaile/telemetry/Sections.hpp"

namespace Orbenvaile::app {

TelemetryParts::TelemetryParts(AppContext& context, const LiveConfig& config, bool previousRunUnclean,
                               const std::filesystem::path& program)
    : startUp(context.sharedMain(), options(config, previousRunUnclean)),
      licences(main_window::licencesPath(program)),
      feedback([this](std::function<void()> onDismiss) { return feedbackWindow(std::move(onDismiss)); }),
      context_(context) {}

telemetry::TelemetryStartUpOptions TelemetryParts::options(const LiveConfig& config, bool previousRunUnclean) {
    telemetry::TelemetryStartUpOptions out;
    out.previousRunUnclean = previousRunUnclean;
    out.backend.serviceRoot = config.telemetryServiceRoot;
    out.backend.appKey = config.telemetryAppKey;
    out.computerName = [] { return std::optional<std::string>(live::computerName()); };
    return out;
}

shell::ShellHooks TelemetryParts::hooks(const std::shared_ptr<AppModel>& model, std::shared_ptr<HelperClient> client) {
    model_ = model;
    startUp.bindModel(model);
    shell::ShellHooks hooks;
    hooks.configureTelemetry = [this] { startUp.configure(); };
    hooks.startSharing = [this] { startUp.startSharing(); };
    hooks.becameActive = [this] { startUp.becameActive(); };
    hooks.appNotification = [](KTWelkorLite::WelkorAppNotification notice) {
        KTWelkorLite::KTWelkorLite::shared().applicationNotification(notice);
    };
    hooks.sendFeedback = [] { telemetry::FeedbackComposer::shared().setShown(true); };
    hooks.settingsSlots = [this, client] { return settingsSlots(client); };
    return hooks;
}

feedback::FeedbackWindow* TelemetryParts::feedbackWindow(std::function<void()> onDismiss) {
    KTWelkorLite::WelkorFeedbackComposerModel::Environment env;
    env.main = context_.sharedMain();
    env.background = context_.composer;
    auto clipboard = std::make_shared<feedback::QtFeedbackClipboard>();
    env.clipboard = clipboard;
    env.previewRoot = KTWelkorLite::WelkorFeedbackPreviewFile::defaultRoot(std::getenv("XDG_RUNTIME_DIR"));
    env.previewUUID = KTWelkorLite::randomUUIDv4;
    auto model = KTWelkorLite::WelkorFeedbackComposerModel::make(KTWelkorLite::KTWelkorLite::shared().shared_from_this(),
                                                                 env, "", {}, false, false, std::nullopt);
    std::optional<std::string> accountName;
    if (const auto model = model_.lock())
        if (const auto& account = model->session.snapshot.get().account) accountName = account->name;
    auto* window = new feedback::FeedbackWindow(model, clipboard, accountName, std::move(onDismiss));
    window->whyCannotSend = [] { return feedback::feedbackUnavailable(KTWelkorLite::KTWelkorLite::shared()); };
    return window;
}

// The settings window's slots: the telemetry sections, "Grant Access…", the licence list and the
// feedback sheet.
settings::SettingsSlots TelemetryParts::settingsSlots(const std::shared_ptr<HelperClient>& client) {
    settings::SettingsSlots placed;
    placed.sections = {new telemetry::UsageDataSectionView(telemetry::UsageDataSection::make(
                           telemetry::usageDataOver(KTWelkorLite::KTWelkorLite::shared()), context_.main,
                           context_.usageData)),
                       new telemetry::CrashReportsSectionView(CrashReportsSection::make(startUp.crashReports())),
                       new telemetry::ErrorLogsSectionView(startUp.errorLogs()), new telemetry::FeedbackSectionView()};
    placed.grantAccessibility = [client] { client->openAccessibilitySettings(); };
    placed.licences = [this] { return licences.text(); };
    placed.shown = [this](QWidget& window) { feedback.setHost(&window); };
    return placed;
}

}  // namespace Orbenvaile::app
