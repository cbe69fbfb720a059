// The subscriber that hands the system's crash diagnostics to the actor: every diagnostic is
// normalised on the delivering thread, then taken in and flushed by a task of its own on the
// actor. On Linux the diagnostics are the crash records that earlier processes left behind.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KTWelkorCrashes/Normalize.hpp"
#include "KTWelkorCrashes/WelkorCrashes.hpp"
#include "KTWelkorCrashes/platform/CrashRecords.hpp"

namespace KTWelkorCrashes {

struct WelkorPendingDiagnostic {
    WelkorCrashDiagnostic diagnostic;
    // Called once the actor has taken the diagnostic in (or counted it as dropped).
    std::function<void()> delivered;
};

class WelkorCrashSource {
public:
    virtual ~WelkorCrashSource() = default;
    virtual std::vector<WelkorPendingDiagnostic> collect() = 0;
};

// The crash records of processes that are gone; a record is deleted once delivered.
class CrashRecordSource final : public WelkorCrashSource {
public:
    explicit CrashRecordSource(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::vector<WelkorPendingDiagnostic> collect() override;

private:
    std::filesystem::path folder_;
};

// One thread-attributed stack of nested frames: each frame's callers are its sub-frames, frames
// outside files are left out, the signal is the only number, and the crash time is the start and
// end of the diagnostic.
WelkorCrashDiagnostic diagnosticFromRecord(const platform::CrashRecord& record, const std::map<std::string, std::string>& labels,
                                           const std::function<std::optional<std::string>(const std::string&)>& buildId);

class WelkorDiagnosticSubscriber final : public WelkorCrashSubscriber {
public:
    WelkorDiagnosticSubscriber(std::weak_ptr<WelkorCrashes> owner, WelkorNow now, KTWelkorLite::WelkorLog log,
                               std::shared_ptr<WelkorCrashSource> source);
    void start() override;
    void stop() override {}
    const KTWelkorLite::WelkorLog& log() const override { return log_; }

    // The delivery of a batch of diagnostics.
    void deliver(std::vector<WelkorPendingDiagnostic> diagnostics);

private:
    std::weak_ptr<WelkorCrashes> owner_;
    WelkorNow now_;
    KTWelkorLite::WelkorLog log_;
    std::shared_ptr<WelkorCrashSource> source_;
};

// Subscribers over the crash records in $XDG_STATE_HOME/orbenvaile/crashes.
WelkorCrashSubscriberFactory standardCrashSubscriber();
WelkorCrashSubscriberFactory crashSubscriberFor(std::shared_ptr<WelkorCrashSource> source);

}  // namespace KTWelkorCrashes
