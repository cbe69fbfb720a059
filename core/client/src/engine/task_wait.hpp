// The pieces of an engine task's wait that outlive one wait: readiness waits on its sockets and
// its deadline timer. Their completions run on the task's strand and only mark themselves done
// and poke the task, which then looks at every source again in its own fixed order.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/bind_executor.hpp>
#include <asio/steady_timer.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>

#include "orbenvaile/client/io/runtime.hpp"
#include "orbenvaile/client/rt/notifier.hpp"

namespace orbenvaile::client::engine {

// One readiness wait, out at most once at a time.
class ReadinessWait {
public:
    template <class Object, class Type>
    void arm(Object& object, Type type, const asio::any_io_executor& executor, std::shared_ptr<rt::Notifier> poke) {
        if (*out_) return;
        *out_ = true;
        object.async_wait(type, asio::bind_executor(executor, [out = out_, poke](std::error_code) {
                              *out = false;
                              poke->notify();
                          }));
    }
    // The object was replaced: the next wait is armed on the new one.
    void reset() { *out_ = false; }

private:
    std::shared_ptr<bool> out_ = std::make_shared<bool>(false);
};

// The task's deadline, set again only when it moved or the last one fired.
class DeadlineTimer {
public:
    void start(const asio::any_io_executor& executor) { timer_.emplace(executor); }
    void arm(std::optional<std::uint64_t> deadline, io::Instant base, const asio::any_io_executor& executor,
             std::shared_ptr<rt::Notifier> poke) {
        if (deadline == at_ && !*fired_) return;
        *fired_ = false;
        at_ = deadline;
        timer_->expires_at(deadline ? io::at(base, *deadline) : io::Instant::max());
        if (!deadline) return;
        timer_->async_wait(asio::bind_executor(executor, [fired = fired_, poke](std::error_code ec) {
            if (ec) return;  // replaced by a newer deadline
            *fired = true;
            poke->notify();
        }));
    }
    void cancel() {
        if (timer_) timer_->cancel();
    }

private:
    std::optional<asio::steady_timer> timer_;
    std::optional<std::uint64_t> at_;
    std::shared_ptr<bool> fired_ = std::make_shared<bool>(false);
};

}  // namespace orbenvaile::client::engine
