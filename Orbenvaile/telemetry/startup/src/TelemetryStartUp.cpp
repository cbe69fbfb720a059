#include "Orbenvaile/telemetry/TelemetryStartUp.hpp"

#include <cstdlib>
#include <ctime>

#include "KTWelkorLite/Facade.hpp"
#include "Orbenvaile/model/AppModel.hpp"
#include "Orbenvaile/telemetry/LogRedaction.hpp"
#include "OrbenvaileEngine/platform/UserDefaults.hpp"

namespace Orbenvaile::telemetry {

TelemetryStartUp::TelemetryStartUp(std::shared_ptr<dispatch::Executor> main, TelemetryStartUpOptions options)
    : main_(std::move(main)),
      options_(std::move(options)),
      names_(std::make_shared<Names>(Names{options_.computerName, {}})) {
    const bool usable = options_.backend.usable();
    crashReports_ = CrashReports::make(*main_, usable ? crashClients(options_.backend) : CrashClientFactory());
    const auto sources = LogSources::standard();
    errorLogs_ =
        ErrorLogs::make(ErrorLogsDependencies{*main_, OrbenvaileEngine::platform::UserDefaults::standard(),
                                              standardUncleanExitLog(std::getenv("XDG_DATA_HOME"), std::getenv("HOME")),
                                              [] { return static_cast<double>(std::time(nullptr)); },
                                              [sources] { return sources.appLogTail(true); }, sources.home});
}

void TelemetryStartUp::bindModel(std::weak_ptr<AppModel> model) {
    names_->model = std::move(model);
}

std::vector<std::string> TelemetryStartUp::knownNames() const { return names_->known(); }

std::function<std::vector<std::string>()> TelemetryStartUp::namesSource() const {
    return [names = names_] { return names->known(); };
}

std::vector<std::string> TelemetryStartUp::Names::known() const {
    auto model = this->model.lock();
    const auto system = SystemNames::current(computerName ? computerName() : std::nullopt);
    if (!model) {
        std::vector<std::string> names{system.computerName.value_or("This Mac"), system.fullName, system.loginName};
        return names;
    }
    return telemetry::knownNames(system, *model);
}

void TelemetryStartUp::configure() {
    KTWelkorLite::KTWelkorLite::installMainExecutor(main_);
    configured_ = configureWelkor(
        KTWelkorLite::KTWelkorLite::shared(), options_.backend, namesSource(), *main_,
        LogSources::standard());
}

void TelemetryStartUp::startSharing() {
    crashReports_->launched = true;
    crashReports_->start();
    if (options_.backend.usable())
        errorLogs_->start(options_.previousRunUnclean, diagnosticsClients(options_.backend),
                          namesSource());
}

void TelemetryStartUp::becameActive() {
    crashReports_->start();
    errorLogs_->sync(false);
}

}  // namespace Orbenvaile::telemetry
