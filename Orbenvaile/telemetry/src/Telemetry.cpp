#include "Orbenvaile/telemetry/Telemetry.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "KTWelkorLite/Facade.hpp"

namespace Orbenvaile::telemetry {

std::optional<std::string> TelemetryBackend::problem() const {
    if (!serviceRoot || serviceRoot->empty()) return std::string("TelemetryServiceRoot missing");
    if (!appKey || appKey->empty()) return std::string("TelemetryAppKey missing");
    return std::nullopt;
}

const Logger& telemetryLogger() {
    static const auto* logger = new Logger(SystemLog::shared(), appSubsystem, "WelkorLite");
    return *logger;
}

std::string errorTypeName(const std::exception_ptr& error) {
    if (!error) return "unknown";
    const std::type_info* type = nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        type = &typeid(e);
    } catch (...) {
        type = abi::__cxa_current_exception_type();
    }
    if (!type) return "unknown";
    int status = 0;
    char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type->name();
    std::free(demangled);
    if (const auto colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
    return name;
}

void WelkorLogger::logDebug(const std::string& line) {
    logger_.log(dispatch::LogLevel::debug, "[KTWelkorLite] %{public}s", {line});
}
void WelkorLogger::logInfo(const std::string& line) {
    logger_.info("[KTWelkorLite] %{public}s", {line});
}
void WelkorLogger::logError(const std::string& line) {
    logger_.error("[KTWelkorLite] %{public}s", {line});
}

KTWelkorLite::WelkorConfiguration welkorConfiguration(const TelemetryBackend& backend,
                                                      KTWelkorLite::WelkorDiagnosticLogProvider provider) {
    KTWelkorLite::WelkorConfiguration c;
    c.endpoint = backend.serviceRoot.value_or("");
    c.apiKey = backend.appKey.value_or("");
    c.environment = KTWelkorLite::WelkorEnvironment::production;
    c.distributionChannel = KTWelkorLite::WelkorDistributionChannel::developerID;
    c.keychainService = "com.welkor.analytics";
    c.logger = nullptr;
    c.diagnosticLogProvider = std::move(provider);
    c.uuidResolver = nullptr;
    c.uuidResolverTimeout = 3.0;
    c.identityFieldsEnabled = false;
    c.useAbbreviatedRoutes = false;
    return c;
}

KTWelkorLite::WelkorDiagnosticLogProvider collectDiagnosticLog(NamesSource names, dispatch::Executor& main,
                                                               LogSources sources) {
    return [names = std::move(names), &main, sources = std::move(sources)]() -> std::optional<std::string> {
        std::vector<std::string> list;
        if (names) {
            if (main.isCurrent())
                list = names();
            else
                main.runSync([&] { list = names(); });
        }
        return diagnosticLog(list, sources);
    };
}

bool configureWelkor(KTWelkorLite::KTWelkorLite& facade, const TelemetryBackend& backend, NamesSource names,
                     dispatch::Executor& main, LogSources sources, const Logger& log) {
    if (const auto problem = backend.problem()) {
        log.error("WelkorLite not configured: %{public}s", {*problem});
        return false;
    }
    try {
        facade.configure(
            welkorConfiguration(backend, collectDiagnosticLog(std::move(names), main, std::move(sources))));
        return true;
    } catch (...) {
        log.error("WelkorLite not configured: %{public}s", {errorTypeName(std::current_exception())});
        return false;
    }
}

}  // namespace Orbenvaile::telemetry
