#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "KTWelkorLite/Log.hpp"
#include "dispatch/SerialExecutor.hpp"

using namespace KTWelkorLite;

namespace {

struct RecordingSink : WALog {
    void logDebug(const std::string& line) override { add("debug " + line); }
    void logInfo(const std::string& line) override { add("info " + line); }
    void logError(const std::string& line) override { add("error " + line); }
    void add(std::string line) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
        labels.push_back(dispatch::currentQueueLabel());
    }
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<std::string> labels;
};

}  // namespace

TEST(WelkorLog, NoSinkNeverBuildsTheLine) {
    WelkorLog log;
    bool called = false;
    log.info([&] {
        called = true;
        return std::string("x");
    });
    EXPECT_FALSE(called);
}

TEST(WelkorLog, LinesInOrderOnTheLogExecutorAndDeliveredAfterRelease) {
    auto sink = std::make_shared<RecordingSink>();
    auto executor = std::make_shared<dispatch::SerialExecutor>(dispatch::QueueName{"welkorlite.log", "welkorlog"});
    int calls = 0;
    std::thread::id builtOn;
    {
        WelkorLog log(sink, executor);
        log.info([&] {
            ++calls;
            builtOn = std::this_thread::get_id();
            return std::string("one");
        });
        log.verbose([] { return std::string("two"); });
        log.error([] { return std::string("three"); });
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(builtOn, std::this_thread::get_id());
    }  // the log goes; its lines still arrive
    executor->runSync([] {});
    std::lock_guard lock(sink->mutex);
    EXPECT_EQ(sink->lines, (std::vector<std::string>{"info one", "debug two", "error three"}));
    for (const auto& label : sink->labels) EXPECT_EQ(label, "welkorlite.log");
}
