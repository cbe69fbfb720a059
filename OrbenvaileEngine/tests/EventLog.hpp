// What a test's listener or sink received, with the name of the thread each item came on.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace OrbenvaileEngine {

inline std::string currentThreadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Runs `react` (outside the lock) on each item before keeping it.
template <class Item>
struct EventLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Item> items;
    std::vector<std::string> threads;
    std::function<void(const Item&)> react;

    void add(const Item& item) {
        std::function<void(const Item&)> r;
        {
            std::lock_guard lock(mutex);
            r = react;
        }
        if (r) r(item);
        std::lock_guard lock(mutex);
        items.push_back(item);
        threads.push_back(currentThreadName());
        changed.notify_all();
    }
    bool waitUntil(const std::function<bool(const std::vector<Item>&)>& done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(15), [&] { return done(items); });
    }
};

}  // namespace OrbenvaileEngine
