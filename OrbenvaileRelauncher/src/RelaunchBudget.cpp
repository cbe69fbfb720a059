#include "OrbenvaileRelauncher/RelaunchBudget.hpp"

#include <algorithm>

namespace OrbenvaileRelauncher {

bool RelaunchBudget::allow(double now) {
    std::erase_if(recent, [now](double t) { return now - t >= kWindowSeconds; });
    if (recent.size() >= static_cast<std::size_t>(kPerWindow)) return false;
    recent.push_back(now);
    return true;
}

}  // namespace OrbenvaileRelauncher
