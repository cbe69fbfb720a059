// Whose remote input is injected when several viewers hold control sessions, and the pause of
// remote input while someone uses this computer. Times are monotonic seconds from the caller.
#pragma once

#include <optional>
#include <set>
#include <string>

namespace OrbenvaileHelperKit {

class ControlGate {
public:
    enum class Verdict { inject, takeOver, notOpen, paused, otherController };

    static constexpr double localPause = 10;
    static constexpr double idleBeforeHandover = 3;

    void begin(const std::string& session);
    // True when that session held control.
    bool end(const std::string& session);
    void endAll();
    Verdict admit(const std::string& session, double now);
    bool isPaused(double now) const;
    // True when this call starts a pause; with no open session nothing changes.
    bool noteLocalActivity(double now);

    const std::set<std::string>& sessions() const { return sessions_; }
    const std::optional<std::string>& holder() const { return holder_; }
    const std::optional<double>& pausedUntil() const { return pausedUntil_; }

private:
    std::set<std::string> sessions_;
    std::optional<std::string> holder_;
    std::optional<double> pausedUntil_;
    double lastInputAt_ = 0;
};

}  // namespace OrbenvaileHelperKit
