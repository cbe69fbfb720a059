#include "OrbenvaileEngine/CoreAwait.hpp"

#include <cstdio>

namespace OrbenvaileEngine {

void CoreContinuation::resume(std::int8_t pollResult) {
    std::lock_guard lock(mutex_);
    result_ = pollResult;
    resumed_.notify_all();
}

std::int8_t CoreContinuation::wait() {
    std::unique_lock lock(mutex_);
    resumed_.wait(lock, [&] { return result_.has_value(); });
    return *result_;
}

CoreHandleMap<CoreContinuation>& coreContinuationHandleMap() { return coreHandleMap<CoreContinuation>(); }

extern "C" void coreFutureContinuationCallback(std::uint64_t handle, std::int8_t pollResult) {
    // Taken out under the map's lock; resumed after it is released.
    const auto continuation = coreContinuationHandleMap().remove(handle);
    if (!continuation) {
        std::printf("the continuation callback was given an invalid handle: %llu\n", static_cast<unsigned long long>(handle));
        std::fflush(stdout);
        return;
    }
    continuation->resume(pollResult);
}

}  // namespace OrbenvaileEngine
