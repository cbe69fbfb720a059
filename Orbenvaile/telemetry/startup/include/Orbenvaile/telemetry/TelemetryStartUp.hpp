// The launch's telemetry steps, in their places of the start-up: the facade is configured after the
// relaunch marker and before the windows; crash-report and then error-log sharing start after the
// control service; each activation synchronises both again (which retries pending removals).
// Main executor only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Orbenvaile/CrashReports/CrashReports.hpp"
#include "Orbenvaile/ErrorLogs/ErrorLogs.hpp"
#include "Orbenvaile/telemetry/LogExport.hpp"
#include "Orbenvaile/telemetry/Telemetry.hpp"
#include "dispatch/Executor.hpp"

namespace Orbenvaile {
class AppModel;
}

namespace Orbenvaile::telemetry {

struct TelemetryStartUpOptions {
    TelemetryBackend backend;
    // The previous run left its relaunch marker behind.
    bool previousRunUnclean = false;
    // This computer's name as the user sees it; none: "This Mac".
    std::function<std::optional<std::string>()> computerName;
};

class TelemetryStartUp {
public:
    // `main` must outlive this object.
    TelemetryStartUp(std::shared_ptr<dispatch::Executor> main, TelemetryStartUpOptions options);

    // The names to hide, read from `model` (kept weakly) on the main executor.
    void bindModel(std::weak_ptr<AppModel> model);
    // Configures the shared facade (installing the main executor first).
    void configure();
    // Crash reports, then error logs.
    void startSharing();
    // The application became active.
    void becameActive();

    bool configured() const { return configured_; }
    const std::shared_ptr<CrashReports>& crashReports() const { return crashReports_; }
    const std::shared_ptr<ErrorLogs>& errorLogs() const { return errorLogs_; }
    std::vector<std::string> knownNames() const;
    // The names to hide, for the facade and the error logs: they keep it after this object, which
    // lives on main()'s stack, has gone.
    std::function<std::vector<std::string>()> namesSource() const;

private:
    struct Names {
        std::function<std::optional<std::string>()> computerName;
        std::weak_ptr<AppModel> model;
        std::vector<std::string> known() const;
    };

    std::shared_ptr<dispatch::Executor> main_;
    TelemetryStartUpOptions options_;
    std::shared_ptr<Names> names_;
    bool configured_ = false;
    std::shared_ptr<CrashReports> crashReports_;
    std::shared_ptr<ErrorLogs> errorLogs_;
};

}  // namespace Orbenvaile::telemetry
