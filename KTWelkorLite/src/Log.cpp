#include "KTWelkorLite/Log.hpp"

namespace KTWelkorLite {

WelkorLog::WelkorLog(std::shared_ptr<WALog> sink, std::shared_ptr<dispatch::Executor> delivery)
    : sink_(std::move(sink)), delivery_(std::move(delivery)) {
    if (!delivery_) sink_.reset();
}

void WelkorLog::verbose(const Supplier& message) const { deliver(Level::debug, message); }
void WelkorLog::info(const Supplier& message) const { deliver(Level::info, message); }
void WelkorLog::error(const Supplier& message) const { deliver(Level::error, message); }

void WelkorLog::deliver(Level level, const Supplier& message) const {
    if (!sink_) return;
    // Built once, here, on the caller's thread; the task keeps its own hold on the sink.
    delivery_->post([sink = sink_, level, line = message()] {
        switch (level) {
            case Level::debug: sink->logDebug(line); break;
            case Level::info: sink->logInfo(line); break;
            case Level::error: sink->logError(line); break;
        }
    });
}

}  // namespace KTWelkorLite
