// The component's log: lines go, in order, to the host's sink on a serial executor of their own;
// without a sink a line is not even built.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "dispatch/Executor.hpp"

namespace KTWelkorLite {

// The host's sink; called on the log's executor, one line at a time.
class WALog {
public:
    virtual ~WALog() = default;
    virtual void logDebug(const std::string& line) = 0;
    virtual void logInfo(const std::string& line) = 0;
    virtual void logError(const std::string& line) = 0;
};

class WelkorLog {
public:
    using Supplier = std::function<std::string()>;

    // No sink: every call returns at once without calling its supplier.
    WelkorLog() = default;
    // `delivery` is a serial executor ("welkorlite.log"); the log shares it with its queued lines.
    WelkorLog(std::shared_ptr<WALog> sink, std::shared_ptr<dispatch::Executor> delivery);

    void verbose(const Supplier& message) const;
    void info(const Supplier& message) const;
    void error(const Supplier& message) const;

private:
    enum class Level { debug, info, error };
    void deliver(Level level, const Supplier& message) const;

    std::shared_ptr<WALog> sink_;
    std::shared_ptr<dispatch::Executor> delivery_;
};

}  // namespace KTWelkorLite
