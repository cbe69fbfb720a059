#include "dispatch/ManualClock.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "TimerState.hpp"

namespace dispatch {

namespace detail {

struct ManualShared {
    struct Item {
        Micros due;
        std::uint64_t seq;
        std::uint64_t executor;
        Micros interval;                    // 0 for posts and one-shots
        std::shared_ptr<TimerState> state;  // null for posts
        std::shared_ptr<Task> task;
        const void* owner;
        const std::string* label;
    };
    struct Later {
        bool operator()(const Item& a, const Item& b) const {
            return a.due != b.due ? a.due > b.due : a.seq > b.seq;
        }
    };

    mutable std::mutex mutex;
    Micros startUs;
    Micros now;  // guarded by mutex
    std::int64_t wallStartMs;
    std::vector<Item> heap;  // guarded by mutex
    std::uint64_t nextSeq = 0;
    std::uint64_t nextExecutor = 1;
    // Held while any work of this clock runs, so manual executors stay serial even when a test
    // thread calls runSync while another advances the clock.
    std::recursive_mutex runLock;

    void add(Item item) {
        std::lock_guard lock(mutex);
        item.seq = nextSeq++;
        heap.push_back(std::move(item));
        std::push_heap(heap.begin(), heap.end(), Later{});
    }

    // Runs one item due at or before the current time; false when none is.
    bool runOne() {
        std::lock_guard run(runLock);
        Item item;
        std::vector<Item> dropped;  // released outside the lock: their captures may post
        {
            std::lock_guard lock(mutex);
            for (;;) {
                if (heap.empty() || heap.front().due > now) return false;
                std::pop_heap(heap.begin(), heap.end(), Later{});
                item = std::move(heap.back());
                heap.pop_back();
                if (!item.state || !item.state->cancelled) break;
                dropped.push_back(std::move(item));
            }
            if (item.state && item.interval != 0) {
                Item next = item;
                next.due = item.due + item.interval;
                next.seq = nextSeq++;
                heap.push_back(std::move(next));
                std::push_heap(heap.begin(), heap.end(), Later{});
            } else if (item.state) {
                item.state->fired = true;
            }
        }
        CurrentScope scope(item.owner, item.label);
        (*item.task)();
        return true;
    }

    void removeExecutor(std::uint64_t id) {
        std::vector<Item> dropped;
        std::lock_guard lock(mutex);
        auto mine = std::partition(heap.begin(), heap.end(), [id](const Item& i) { return i.executor != id; });
        std::move(mine, heap.end(), std::back_inserter(dropped));
        heap.erase(mine, heap.end());
        std::make_heap(heap.begin(), heap.end(), Later{});
    }
};

namespace {

class ManualExecutor final : public Executor {
public:
    ManualExecutor(std::shared_ptr<ManualShared> shared, QueueName name)
        : shared_(std::move(shared)), name_(std::move(name)) {
        std::lock_guard lock(shared_->mutex);
        id_ = shared_->nextExecutor++;
    }
    ~ManualExecutor() override { shared_->removeExecutor(id_); }

    const QueueName& name() const override { return name_; }

    void post(Task task) override { shared_->add(item(0, 0, nullptr, std::move(task))); }

    void runSync(Task task) override {
        if (isCurrent()) throw std::logic_error("runSync called on " + name_.label + " from its own work");
        std::lock_guard run(shared_->runLock);
        CurrentScope scope(this, &name_.label);
        task();
    }

    Timer after(Micros delay, Task task) override {
        auto state = std::make_shared<TimerState>(false);
        shared_->add(item(delay, 0, state, std::move(task)));
        return Timer(state);
    }

    Timer every(Micros interval, Task task) override {
        if (interval == 0) throw std::invalid_argument("a repeating timer needs an interval");
        auto state = std::make_shared<TimerState>(true);
        shared_->add(item(interval, interval, state, std::move(task)));
        return Timer(state);
    }

    bool isCurrent() const override { return CurrentScope::executor() == this; }

private:
    ManualShared::Item item(Micros delay, Micros interval, std::shared_ptr<TimerState> state, Task task) {
        std::lock_guard lock(shared_->mutex);
        return {shared_->now + delay, 0, id_, interval, std::move(state),
                std::make_shared<Task>(std::move(task)), this, &name_.label};
    }

    std::shared_ptr<ManualShared> shared_;
    QueueName name_;
    std::uint64_t id_ = 0;
};

}  // namespace
}  // namespace detail

OnManualExecutor::OnManualExecutor(const Executor& executor) {
    if (!dynamic_cast<const detail::ManualExecutor*>(&executor))
        throw std::logic_error("a test's thread can play only a manual executor's, not " + executor.name().label);
    scope_ = std::make_unique<detail::CurrentScope>(&executor, &executor.name().label);
}

OnManualExecutor::~OnManualExecutor() = default;

ManualClock::ManualClock(Micros startUs, std::int64_t wallStartMs)
    : shared_(std::make_shared<detail::ManualShared>()) {
    shared_->startUs = startUs;
    shared_->now = startUs;
    shared_->wallStartMs = wallStartMs;
}

ManualClock::~ManualClock() = default;

Micros ManualClock::nowUs() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->now;
}

std::int64_t ManualClock::wallMs() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->wallStartMs + static_cast<std::int64_t>((shared_->now - shared_->startUs) / 1000);
}

std::unique_ptr<Executor> ManualClock::makeExecutor(const QueueName& name) {
    return std::make_unique<detail::ManualExecutor>(shared_, name);
}

void ManualClock::runPending() {
    while (shared_->runOne()) {
    }
}

void ManualClock::advance(Micros us) { advanceTo(nowUs() + us); }

void ManualClock::advanceTo(Micros us) {
    for (;;) {
        runPending();
        std::lock_guard lock(shared_->mutex);
        if (!shared_->heap.empty() && shared_->heap.front().due <= us) {
            shared_->now = std::max(shared_->now, shared_->heap.front().due);
            continue;
        }
        shared_->now = std::max(shared_->now, us);
        if (shared_->heap.empty() || shared_->heap.front().due > shared_->now) return;
    }
}

std::optional<Micros> ManualClock::nextDueUs() const {
    std::lock_guard lock(shared_->mutex);
    // Cancelled timers may still sit in the heap; skip past them in a copy.
    auto heap = shared_->heap;
    while (!heap.empty()) {
        const auto& top = heap.front();
        if (!top.state || !top.state->cancelled) return top.due;
        std::pop_heap(heap.begin(), heap.end(), detail::ManualShared::Later{});
        heap.pop_back();
    }
    return std::nullopt;
}

bool ManualClock::advanceToNext() {
    const auto next = nextDueUs();
    if (!next) return false;
    advanceTo(std::max(*next, nowUs()));
    return true;
}

}  // namespace dispatch
