// Awaiting an operation of the core: poll the future with a continuation until the core reports it
// ready, complete it once, and free it once, whatever the completion raised. The awaiting thread
// waits; nothing it does reaches the core's operation, which runs until the core reports it ready.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "OrbenvaileEngine/CoreRuntime.hpp"

namespace OrbenvaileEngine {

// One suspended await, resumed by the continuation callback with the poll result.
class CoreContinuation {
public:
    void resume(std::int8_t pollResult);
    std::int8_t wait();

private:
    std::mutex mutex_;
    std::condition_variable resumed_;
    std::optional<std::int8_t> result_;
};

// The process's one map from continuation handle to suspended await.
CoreHandleMap<CoreContinuation>& coreContinuationHandleMap();

// The application's continuation entry, handed to every poll.
extern "C" void coreFutureContinuationCallback(std::uint64_t handle, std::int8_t pollResult);

// The entries of one result kind.
template <class Raw>
struct CoreFutureEntries {
    void (*poll)(std::uint64_t, CoreFutureContinuationCallback, std::uint64_t);
    Raw (*complete)(std::uint64_t, CoreCallStatus*);
    void (*free)(std::uint64_t);
};

// Awaits `future`: `finish` checks the status and lifts the raw result (it is given the status
// and, for a kind with a result, that result).
template <class R, class Raw, class Finish>
R coreAwait(std::uint64_t future, const CoreFutureEntries<Raw>& entries, Finish&& finish) {
    for (;;) {
        auto continuation = std::make_shared<CoreContinuation>();
        const std::uint64_t handle = coreContinuationHandleMap().insert(continuation);
        entries.poll(future, coreFutureContinuationCallback, handle);
        if (continuation->wait() == 0) break;
    }
    struct FreeFuture {
        std::uint64_t future;
        void (*free)(std::uint64_t);
        ~FreeFuture() { free(future); }
    } freeFuture{future, entries.free};
    CoreCallStatus status = coreCallStatus();
    if constexpr (std::is_void_v<Raw>) {
        entries.complete(future, &status);
        return finish(status);
    } else {
        Raw raw = entries.complete(future, &status);
        return finish(status, raw);
    }
}

}  // namespace OrbenvaileEngine
