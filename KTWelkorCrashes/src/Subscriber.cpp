#include "KTWelkorCrashes/Subscriber.hpp"

#include <cstdlib>

#include "KTWelkorLite/Identity.hpp"
#include "KTWelkorLite/Stores.hpp"

namespace KTWelkorCrashes {

using nlohmann::json;

std::vector<WelkorPendingDiagnostic> CrashRecordSource::collect() {
    const double now = systemNow() + KTWelkorLite::kSecondsFrom1970To2001;
    auto records = platform::collectCrashRecords(folder_, now, platform::processIsAlive);
    const auto labels = platform::machineLabels();
    std::map<std::string, std::optional<std::string>> ids;
    const auto buildId = [&ids](const std::string& path) {
        auto it = ids.find(path);
        if (it == ids.end()) it = ids.emplace(path, platform::buildIdUUID(path)).first;
        return it->second;
    };
    std::vector<WelkorPendingDiagnostic> out;
    for (const auto& record : records) {
        auto file = record.file;
        out.push_back({diagnosticFromRecord(record, labels, buildId), [file] {
                           std::error_code ignored;
                           std::filesystem::remove(file, ignored);
                       }});
    }
    return out;
}

WelkorCrashDiagnostic diagnosticFromRecord(const platform::CrashRecord& record, const std::map<std::string, std::string>& labels,
                                           const std::function<std::optional<std::string>(const std::string&)>& buildId) {
    std::vector<json> frames;
    for (const auto address : record.frames) {
        for (const auto& mapping : record.mappings) {
            if (address < mapping.start || address >= mapping.end) continue;
            if (mapping.path.empty() || mapping.path[0] != '/') break;
            const auto uuid = buildId(mapping.path);
            if (!uuid) break;
            frames.push_back({{"binaryUUID", *uuid},
                              {"binaryName", std::filesystem::path(mapping.path).filename().string()},
                              {"offsetIntoBinaryTextSegment", address - mapping.start + mapping.offset},
                              {"address", address},
                              {"sampleCount", 1}});
            break;
        }
    }
    // The innermost frame is the root; each caller nests inside the frame it called.
    json chain;
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
        if (!chain.is_null()) (*it)["subFrames"] = json::array({std::move(chain)});
        chain = std::move(*it);
    }
    json stack = {{"threadAttributed", true}, {"callStackRootFrames", chain.is_null() ? json::array() : json::array({chain})}};
    WelkorCrashDiagnostic d;
    d.kind = "crash";
    d.callStackTree = json{{"callStacks", json::array({stack})}}.dump();
    d.numbers["signal"] = record.signal;
    d.labels = labels;
    if (!record.version.empty()) d.appVersion = record.version;
    if (!record.build.empty()) d.buildNumber = record.build;
    d.begin = d.end = record.unixTime - KTWelkorLite::kSecondsFrom1970To2001;
    return d;
}

WelkorDiagnosticSubscriber::WelkorDiagnosticSubscriber(std::weak_ptr<WelkorCrashes> owner, WelkorNow now,
                                                       KTWelkorLite::WelkorLog log, std::shared_ptr<WelkorCrashSource> source)
    : owner_(std::move(owner)), now_(std::move(now)), log_(std::move(log)), source_(std::move(source)) {}

void WelkorDiagnosticSubscriber::start() {
    if (owner_.expired()) return;
    deliver(source_->collect());
}

namespace {

dispatch::Async<void> dropDiagnostic(std::shared_ptr<WelkorCrashes> owner, std::exception_ptr error,
                                     std::function<void()> delivered) {
    co_await owner->recordProcessingDrop(error);
    if (delivered) delivered();
}

dispatch::Async<void> deliverReport(std::shared_ptr<WelkorCrashes> owner, WelkorCrashReport report,
                                    std::function<void()> delivered, KTWelkorLite::WelkorLog log) {
    std::exception_ptr error;
    try {
        co_await owner->ingest(std::move(report));
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        const auto reason = welkorCrashDropReason(error);
        log.error([reason] { return "Diagnostic processing failed: " + reason; });
        co_await owner->recordProcessingDrop(error);
        co_return;
    }
    if (delivered) delivered();
    try {
        co_await owner->flushPending();
    } catch (...) {
        log.error([] { return std::string("Report flush failed"); });
    }
}

}  // namespace

void WelkorDiagnosticSubscriber::deliver(std::vector<WelkorPendingDiagnostic> diagnostics) {
    auto owner = owner_.lock();
    if (!owner) return;
    std::size_t crashes = 0;
    std::size_t hangs = 0;
    for (const auto& d : diagnostics) (d.diagnostic.kind == "hang" ? hangs : crashes) += 1;
    const auto payloads = diagnostics.size();
    log_.info([payloads, crashes, hangs] {
        return "MetricKit diagnostics received; payloads=" + std::to_string(payloads) + " crashes=" + std::to_string(crashes) +
               " hangs=" + std::to_string(hangs);
    });
    const double receivedAt = now_();
    const auto [version, build] = welkorBundleVersionLabels();
    const WelkorUploaderLabels uploader{version, build};
    for (auto& pending : diagnostics) {
        try {
            auto report = buildCrashReport(pending.diagnostic, uploader, receivedAt, KTWelkorLite::randomUUIDv4);
            dispatch::spawn(deliverReport(owner, std::move(report), pending.delivered, log_));
        } catch (...) {
            const auto error = std::current_exception();
            const auto reason = welkorCrashDropReason(error);
            log_.error([reason] { return "Diagnostic rejected: " + reason; });
            dispatch::spawn(dropDiagnostic(owner, error, pending.delivered));
        }
    }
}

WelkorCrashSubscriberFactory crashSubscriberFor(std::shared_ptr<WelkorCrashSource> source) {
    return [source](std::weak_ptr<WelkorCrashes> owner, WelkorNow now, KTWelkorLite::WelkorLog log) {
        return std::make_shared<WelkorDiagnosticSubscriber>(std::move(owner), std::move(now), std::move(log), source);
    };
}

WelkorCrashSubscriberFactory standardCrashSubscriber() {
    auto folder = platform::standardCrashFolder(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
    if (!folder) return {};
    return crashSubscriberFor(std::make_shared<CrashRecordSource>(*folder));
}

}  // namespace KTWelkorCrashes
