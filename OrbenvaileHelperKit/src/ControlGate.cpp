#include "OrbenvaileHelperKit/ControlGate.hpp"

namespace OrbenvaileHelperKit {

void ControlGate::begin(const std::string& session) { sessions_.insert(session); }

bool ControlGate::end(const std::string& session) {
    sessions_.erase(session);
    if (holder_ != session) return false;
    holder_.reset();
    return true;
}

void ControlGate::endAll() {
    sessions_.clear();
    holder_.reset();
    pausedUntil_.reset();
}

ControlGate::Verdict ControlGate::admit(const std::string& session, double now) {
    if (!sessions_.contains(session)) return Verdict::notOpen;
    if (isPaused(now)) return Verdict::paused;
    if (!holder_ || *holder_ == session) {
        holder_ = session;
        lastInputAt_ = now;
        return Verdict::inject;
    }
    // Refused input refreshes nobody's idle time.
    if (now - lastInputAt_ < idleBeforeHandover) return Verdict::otherController;
    holder_ = session;
    lastInputAt_ = now;
    return Verdict::takeOver;
}

bool ControlGate::isPaused(double now) const { return pausedUntil_ && now < *pausedUntil_; }

bool ControlGate::noteLocalActivity(double now) {
    if (sessions_.empty()) return false;
    const bool starts = !pausedUntil_ || *pausedUntil_ <= now;
    pausedUntil_ = now + localPause;
    return starts;
}

}  // namespace OrbenvaileHelperKit
