// The handle of one delivery thread (see delivery.hpp).
#pragma once

#include <thread>
#include <utility>

namespace orbenvaile::client::io {

// A delivery thread, held by the engine it delivers for. The engine joins it as it goes, so that
// no callback runs, and no thread holds crypto library state, after the engine is gone or while
// the process ends: the thread ends once its queue is closed and drained.
class DeliveryThread {
public:
    DeliveryThread() = default;
    explicit DeliveryThread(std::thread thread) : thread_(std::move(thread)) {}
    DeliveryThread(DeliveryThread&&) = default;
    DeliveryThread& operator=(DeliveryThread&& other) noexcept;
    DeliveryThread(const DeliveryThread&) = delete;
    DeliveryThread& operator=(const DeliveryThread&) = delete;
    ~DeliveryThread() { join(); }

    // Waits for the thread to end. A callback that lets its own engine go cannot wait for its own
    // thread, and after the runtime has stopped at the process's end the engine's task never
    // closes the queue: the thread is then left to end by itself.
    void join() noexcept;

private:
    std::thread thread_;
};

}  // namespace orbenvaile::client::io
