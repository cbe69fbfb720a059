#include <utility>

#include "TimerState.hpp"
#include "dispatch/Executor.hpp"

namespace dispatch {

namespace detail {
namespace {
thread_local const void* tlsExecutor = nullptr;
thread_local const std::string* tlsLabel = nullptr;
}  // namespace

CurrentScope::CurrentScope(const void* executor, const std::string* label)
    : previousExecutor_(tlsExecutor), previousLabel_(tlsLabel) {
    tlsExecutor = executor;
    tlsLabel = label;
}
CurrentScope::~CurrentScope() {
    tlsExecutor = previousExecutor_;
    tlsLabel = previousLabel_;
}
const void* CurrentScope::executor() { return tlsExecutor; }
}  // namespace detail

const std::string& currentQueueLabel() {
    static const std::string none;
    return detail::tlsLabel ? *detail::tlsLabel : none;
}

Timer::Timer(std::shared_ptr<detail::TimerState> state) : state_(std::move(state)) {}
Timer::Timer(Timer&& other) noexcept : state_(std::move(other.state_)) {}
Timer& Timer::operator=(Timer&& other) noexcept {
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}
Timer::~Timer() { cancel(); }

void Timer::cancel() {
    if (state_) state_->cancelled = true;
    state_.reset();
}

bool Timer::active() const { return state_ && !state_->cancelled && !state_->fired; }

QueueName QueueName::fromLabel(std::string label) {
    static constexpr std::string_view prefix = "orbenvaile.";
    std::string os = label;
    if (os.rfind(prefix, 0) == 0) os = "orb-" + os.substr(prefix.size());
    if (os.size() > 15) os.resize(15);
    return {std::move(label), std::move(os)};
}

}  // namespace dispatch
