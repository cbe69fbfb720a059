#include "Orbenvaile/model/KeepAwake.hpp"

namespace Orbenvaile {

KeepAwake::~KeepAwake() {
    setSystemAwake(false);
    setDisplayAwake(false);
}

void KeepAwake::setSystemAwake(bool awake) {
    if (awake) {
        if (systemAssertion_ != 0) return;
        systemAssertion_ = power_.create(PowerAssertions::Kind::preventIdleSystemSleep,
                                         "Orbenvaile keeps this Mac reachable");
        log_.write(dispatch::LogLevel::info, "app",
                   std::string("Idle sleep prevented: ") + (systemAssertion_ != 0 ? "true" : "false"));
    } else {
        if (systemAssertion_ == 0) return;
        power_.release(systemAssertion_);
        systemAssertion_ = 0;
        log_.write(dispatch::LogLevel::info, "app", "Idle sleep allowed again");
    }
}

void KeepAwake::setDisplayAwake(bool awake) {
    if (awake) {
        if (displayAssertion_ != 0) return;
        power_.declareUserActivity("Orbenvaile remote session");
        displayAssertion_ = power_.create(PowerAssertions::Kind::preventIdleDisplaySleep,
                                          "Orbenvaile is sharing this screen");
        log_.write(dispatch::LogLevel::info, "app", "Display kept awake while shared");
    } else {
        if (displayAssertion_ == 0) return;
        power_.release(displayAssertion_);
        displayAssertion_ = 0;
        log_.write(dispatch::LogLevel::info, "app", "Display may sleep again");
    }
}

}  // namespace Orbenvaile
