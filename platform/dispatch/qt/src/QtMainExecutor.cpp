#include "dispatch/QtMainExecutor.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "TimerState.hpp"

namespace dispatch {

struct QtMainExecutor::Impl {
    QueueName name;
    // Posted work and timers belong to this object, which lives on the application's thread; it
    // goes with the executor, so nothing posted runs after that.
    std::unique_ptr<QObject> context = std::make_unique<QObject>();
    const QtMainExecutor* owner = nullptr;

    void runScoped(const Task& task) const {
        detail::CurrentScope scope(owner, &name.label);
        task();
    }
};

QtMainExecutor::QtMainExecutor(QueueName name) : impl_(std::make_shared<Impl>()) {
    auto* app = QCoreApplication::instance();
    if (!app) throw std::logic_error("QtMainExecutor needs a QCoreApplication");
    impl_->name = std::move(name);
    impl_->owner = this;
    impl_->context->moveToThread(app->thread());
}

QtMainExecutor::~QtMainExecutor() {
    // Deleting the context drops the events queued for it and stops its timers.
    if (QThread::currentThread() == impl_->context->thread()) {
        impl_->context.reset();
    } else {
        impl_->context.release()->deleteLater();
    }
}

void QtMainExecutor::dropPending() {
    // Dropping a job may queue another (a woken waiter posting on), dropped in the next round.
    for (int round = 0; round < 4; ++round)
        QCoreApplication::removePostedEvents(impl_->context.get(), QEvent::MetaCall);
}

const QueueName& QtMainExecutor::name() const { return impl_->name; }

void QtMainExecutor::post(Task task) {
    std::weak_ptr<Impl> weak = impl_;
    QMetaObject::invokeMethod(
        impl_->context.get(),
        [weak, task = std::move(task)] {
            if (auto impl = weak.lock()) impl->runScoped(task);
        },
        Qt::QueuedConnection);
}

void QtMainExecutor::runSync(Task task) {
    if (isCurrent()) throw std::logic_error("runSync called from the executor's own work");
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::exception_ptr error;
    post([&] {
        try {
            task();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(mutex);
        finished = true;
        done.notify_one();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
    if (error) std::rethrow_exception(error);
}

namespace {

// Qt timers take milliseconds; a delay below one millisecond is rounded up so it still waits.
int toMs(Micros us) {
    Micros ms = (us + 999) / 1000;
    return ms > static_cast<Micros>(INT32_MAX) ? INT32_MAX : static_cast<int>(ms);
}

Timer schedule(const std::shared_ptr<QtMainExecutor::Impl>& impl, Micros delay, bool repeating, Task task) {
    auto state = std::make_shared<detail::TimerState>(repeating);
    std::weak_ptr<QtMainExecutor::Impl> weak = impl;
    auto arm = [weak, state, delay, repeating, task = std::move(task)] {
        auto impl = weak.lock();
        if (!impl || state->cancelled) return;
        auto* timer = new QTimer(impl->context.get());
        timer->setTimerType(Qt::PreciseTimer);
        timer->setSingleShot(!repeating);
        QObject::connect(timer, &QTimer::timeout, timer, [weak, state, repeating, task, timer] {
            auto impl = weak.lock();
            if (!impl || state->cancelled) {
                timer->deleteLater();
                return;
            }
            if (!repeating) {
                state->fired = true;
                timer->deleteLater();
            }
            impl->runScoped(task);
            if (repeating && state->cancelled) timer->deleteLater();
        });
        timer->start(toMs(delay));
    };
    // The QTimer must be made on the loop's thread.
    if (QThread::currentThread() == impl->context->thread()) {
        arm();
    } else {
        QMetaObject::invokeMethod(impl->context.get(), std::move(arm), Qt::QueuedConnection);
    }
    return Timer(std::move(state));
}

}  // namespace

Timer QtMainExecutor::after(Micros delay, Task task) { return schedule(impl_, delay, false, std::move(task)); }

Timer QtMainExecutor::every(Micros interval, Task task) {
    if (interval == 0) throw std::invalid_argument("a repeating timer needs an interval above 0");
    return schedule(impl_, interval, true, std::move(task));
}

// Everything on the loop's thread counts, Qt's own event handlers included: they run between
// this executor's work, never beside it.
bool QtMainExecutor::isCurrent() const {
    return impl_->context && QThread::currentThread() == impl_->context->thread();
}

}  // namespace dispatch
