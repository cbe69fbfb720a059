#include "orbenvaile/client/rt/runtime.hpp"

#include <cstdio>
#include <system_error>
#include <thread>

#include "orbenvaile/client/rt/thread_name.hpp"

namespace orbenvaile::client::rt {

namespace detail {

std::string describe_failure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::system_error& e) {
        if (e.code() == asio::error::operation_aborted) return "aborted";
        return e.what();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unknown failure";
    }
}

void report_unjoined_failure(const std::string& reason) {
    std::fprintf(stderr, "orbenvaile: an engine task failed: %s\n", reason.c_str());
}

}  // namespace detail

Status<std::string> BlockingPool::post(UniqueFunction<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ >= jobs_.size() || threads_ >= kMaxBlockingThreads) {
        work_.notify_one();
        return Ok{};
    }
    try {
        std::thread([this] { run(); }).detach();
        ++threads_;
    } catch (const std::system_error& e) {
        if (threads_ == 0) {
            jobs_.pop_back();
            return Err(std::string("a blocking thread starts: ") + e.what());
        }
        work_.notify_one();  // a running thread will take it
    }
    return Ok{};
}

void BlockingPool::run() {
    name_this_thread(kEngineThreadName, kEngineThreadOsName);
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        work_.wait(lock, [&] { return !jobs_.empty(); });
        --idle_;
        UniqueFunction<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "orbenvaile: a blocking job failed: %s\n", e.what());
        }
        job = {};
        lock.lock();
    }
}

Result<std::unique_ptr<Runtime>, std::string> Runtime::start() {
    std::unique_ptr<Runtime> rt(new Runtime());
    try {
        for (std::size_t i = 0; i < kWorkerThreads; ++i) rt->workers_.emplace_back([r = rt.get()] { r->work(); });
    } catch (const std::system_error& e) {
        return Err(std::string("the engine's runtime starts: ") + e.what());  // the destructor ends the others
    }
    return rt;
}

Runtime::~Runtime() {
    guard_.reset();
    context_.stop();
    for (auto& t : workers_) t.join();
}

void Runtime::quiesce() {
    guard_.reset();
    context_.stop();
    for (auto& t : workers_)
        if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
}

void Runtime::work() {
    name_this_thread(kEngineThreadName, kEngineThreadOsName);
    for (;;) {
        try {
            context_.run();
            return;  // stopped: only when a start failed half-way
        } catch (const std::exception& e) {
            // Tasks catch their own failures; this is a handler outside any task.
            std::fprintf(stderr, "orbenvaile: an engine handler failed: %s\n", e.what());
        }
    }
}

}  // namespace orbenvaile::client::rt
