#include "dispatch/SerialExecutor.hpp"

#include "signal_stack/SignalStack.hpp"

#include <pthread.h>

#include <stdexcept>
#include <thread>
#include <utility>

#include "LoopQueue.hpp"

namespace dispatch {

MainLoop::MainLoop(QueueName name) : queue_(std::make_unique<detail::LoopQueue>(std::move(name), this)) {}
MainLoop::~MainLoop() = default;
void MainLoop::run() { queue_->run(); }
void MainLoop::quit() { queue_->quit(); }
const QueueName& MainLoop::name() const { return queue_->name(); }
void MainLoop::post(Task task) { queue_->post(std::move(task)); }
void MainLoop::runSync(Task task) { queue_->runSync(std::move(task)); }
Timer MainLoop::after(Micros delay, Task task) { return queue_->schedule(delay, 0, std::move(task)); }
Timer MainLoop::every(Micros interval, Task task) {
    if (interval == 0) throw std::invalid_argument("a repeating timer needs an interval");
    return queue_->schedule(interval, interval, std::move(task));
}
bool MainLoop::isCurrent() const { return queue_->isCurrent(); }

SerialExecutor::SerialExecutor(QueueName name)
    : queue_(std::make_shared<detail::LoopQueue>(std::move(name), this)) {
    thread_ = std::thread([queue = queue_] {
        signal_stack::ensureForThisThread();
        nameThisThread(queue->name());
        queue->run();
    });
}

SerialExecutor::~SerialExecutor() {
    queue_->quit();
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

const QueueName& SerialExecutor::name() const { return queue_->name(); }
void SerialExecutor::post(Task task) { queue_->post(std::move(task)); }
void SerialExecutor::runSync(Task task) { queue_->runSync(std::move(task)); }
Timer SerialExecutor::after(Micros delay, Task task) { return queue_->schedule(delay, 0, std::move(task)); }
Timer SerialExecutor::every(Micros interval, Task task) {
    if (interval == 0) throw std::invalid_argument("a repeating timer needs an interval");
    return queue_->schedule(interval, interval, std::move(task));
}
bool SerialExecutor::isCurrent() const { return queue_->isCurrent(); }

void nameThisThread(const QueueName& name) {
    const std::string os = name.osName.substr(0, 15);
    pthread_setname_np(pthread_self(), os.c_str());
}

std::unique_ptr<Executor> SystemExecutors::makeExecutor(const QueueName& name) {
    return std::make_unique<SerialExecutor>(name);
}

}  // namespace dispatch
