// Telemetry: the service root and app key come from the backend settings once they are read;
// without them it logs "WelkorLite not configured: ..." and runs without sharing. Also the
// settings window's telemetry sections and the feedback sheet.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "Orbenvaile/HelperClient.hpp"
#include "Orbenvaile/LiveCore/AppContext.hpp"
#include "Orbenvaile/LiveCore/LiveConfig.hpp"
#include "Orbenvaile/feedback/FeedbackWindow.hpp"
#include "Orbenvaile/main_window/Licences.hpp"
#include "Orbenvaile/settings/SettingsWindow.hpp"
#include "Orbenvaile/shell/Shell.hpp"
#include "Orbenvaile/telemetry/TelemetryStartUp.hpp"

namespace Orbenvaile::app {

class TelemetryParts {
public:
    TelemetryParts(AppContext& context, const LiveConfig& config, bool previousRunUnclean,
                   const std::filesystem::path& program);

    // Telemetry's steps and the settings window's slots, for the shell that shows `model`.
    shell::ShellHooks hooks(const std::shared_ptr<AppModel>& model, std::shared_ptr<HelperClient> client);

    telemetry::TelemetryStartUp startUp;
    main_window::LicenceText licences;
    feedback::FeedbackPresenter feedback;

private:
    static telemetry::TelemetryStartUpOptions options(const LiveConfig& config, bool previousRunUnclean);
    // The feedback sheet over the settings window while the feedback flag is raised; a new
    // composer each time.
    feedback::FeedbackWindow* feedbackWindow(std::function<void()> onDismiss);
    settings::SettingsSlots settingsSlots(const std::shared_ptr<HelperClient>& client);

    AppContext& context_;
    std::weak_ptr<AppModel> model_;
};

}  // namespace Orbenvaile::app
