#include "OrbenvaileMedia/FrameRateLimiter.hpp"

namespace OrbenvaileMedia {

bool FrameRateLimiter::admits(double now) {
    if (!due) {
        due = now + interval;
        return true;
    }
    const double remaining = *due - now;
    if (remaining > interval + slack) {
        due = now + interval;
        return true;
    }
    if (remaining > slack) return false;
    due = now < *due + interval ? *due + interval : now + interval;
    return true;
}

}  // namespace OrbenvaileMedia
