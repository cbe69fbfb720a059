// Where the sides' application events go: the listener the application model installs, read
// under a lock and called outside it. Any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "Orbenvaile/model/Core.hpp"

namespace Orbenvaile::live {

class CoreEvents {
public:
    void setListener(std::shared_ptr<CoreEventListener> listener) {
        std::lock_guard lock(lock_);
        listener_ = std::move(listener);
    }
    void post(CoreEvent event) const {
        std::shared_ptr<CoreEventListener> listener;
        {
            std::lock_guard lock(lock_);
            listener = listener_;
        }
        if (listener) listener->post(std::move(event));
    }
    // A side's `emit`; this outlives the side.
    std::function<void(CoreEvent)> sink() {
        return [this](CoreEvent event) { post(std::move(event)); };
    }

private:
    mutable std::mutex lock_;
    std::shared_ptr<CoreEventListener> listener_;
};

}  // namespace Orbenvaile::live
