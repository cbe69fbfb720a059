// The telemetry set-up at launch: the service root and app key (from the backend settings), the
// application's telemetry logger, the facade's configuration and its diagnostic-log provider.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KTWelkorLite/Configuration.hpp"
#include "KTWelkorLite/Log.hpp"
#include "Orbenvaile/telemetry/LogExport.hpp"
#include "Orbenvaile/telemetry/SystemLog.hpp"
#include "dispatch/Executor.hpp"

namespace KTWelkorLite {
class KTWelkorLite;
}

namespace Orbenvaile::telemetry {

inline constexpr const char* bundleIdentifier = "com.quellmark.orbenvaile";

// Where the telemetry service is and the key sent to it: "TelemetryServiceRoot" and
// "TelemetryAppKey" of the backend settings. None: not configured.
struct TelemetryBackend {
    std::optional<std::string> serviceRoot;
    std::optional<std::string> appKey;

    // Why the values cannot be used ("TelemetryServiceRoot missing", ...), or none.
    std::optional<std::string> problem() const;
    bool usable() const { return !problem(); }
};

// Names of the user's and this machine's to hide; called on the main executor.
using NamesSource = std::function<std::vector<std::string>()>;

// Subsystem "com.quellmark.orbenvaile", category "WelkorLite", on the shared system log.
const Logger& telemetryLogger();

// The name of an error's type without its namespace ("WelkorError"); "unknown" for none.
std::string errorTypeName(const std::exception_ptr& error);

// The component's log sink on a Logger: "[KTWelkorLite] line" at the line's level.
class WelkorLogger final : public KTWelkorLite::WALog {
public:
    explicit WelkorLogger(Logger logger) : logger_(std::move(logger)) {}
    void logDebug(const std::string& line) override;
    void logInfo(const std::string& line) override;
    void logError(const std::string& line) override;

private:
    Logger logger_;
};

// The facade's configuration for this application.
KTWelkorLite::WelkorConfiguration welkorConfiguration(const TelemetryBackend& backend,
                                                      KTWelkorLite::WelkorDiagnosticLogProvider provider);

// The redacted log for feedback: the names from the main executor (at once when called on it),
// then the collection on the calling thread.
KTWelkorLite::WelkorDiagnosticLogProvider collectDiagnosticLog(NamesSource names, dispatch::Executor& main,
                                                               LogSources sources);

// Configures the facade once, on the main executor. Missing settings or a refused configuration:
// one error line "WelkorLite not configured: <why>", and the facade stays unconfigured; returns
// whether it was configured.
bool configureWelkor(KTWelkorLite::KTWelkorLite& facade, const TelemetryBackend& backend, NamesSource names,
                     dispatch::Executor& main, LogSources sources, const Logger& log = telemetryLogger());

}  // namespace Orbenvaile::telemetry
