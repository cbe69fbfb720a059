#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "KTWelkorLite/Errors.hpp"
#include "KTWelkorLite/Stores.hpp"
#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "QueueHarness.hpp"
#include "dispatch/SerialExecutor.hpp"

using namespace KTWelkorLite;
using OrbenvaileEngine::platform::TempFolder;

TEST(QueueFile, PlaceSizeLimitAndRemoval) {
    TempFolder temp("welkor-store");
    EXPECT_THROW(FileWelkorQueueStorage(std::nullopt, "x"), WelkorError);
    EXPECT_EQ(dataHome("/d", "/h"), std::filesystem::path("/d"));
    EXPECT_EQ(dataHome(nullptr, "/h"), std::filesystem::path("/h/.local/share"));

    FileWelkorQueueStorage storage(temp.path(), "com.quellmark/orbenvaile/x");
    EXPECT_EQ(storage.fileURL(), temp.path() / "WelkorLite" / "com.quellmark_orbenvaile_x" / "events-v1.json");
    EXPECT_EQ(storage.load(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "WelkorLite"));

    const std::string limit(8'388'608, 'x');
    storage.save(limit);
    EXPECT_EQ(storage.load()->size(), 8'388'608u);
    EXPECT_THROW(storage.save(limit + "x"), WelkorError);
    EXPECT_EQ(std::filesystem::file_size(storage.fileURL()), 8'388'608u) << "old file untouched";

    std::ofstream(storage.fileURL(), std::ios::app) << "x";
    try {
        storage.load();
        ADD_FAILURE() << "loaded an oversized file";
    } catch (const WelkorError& error) {
        EXPECT_EQ(error.kind(), WelkorError::Case::persistenceFailed);
    }
    EXPECT_FALSE(std::filesystem::exists(storage.fileURL())) << "oversized file deleted";
    EXPECT_EQ(storage.load(), std::nullopt);
    storage.remove();
    storage.remove();
}

TEST(QueueFile, RestoreRecoveryRemovesTheFile) {
    TempFolder temp("welkor-store");
    auto storage = std::make_shared<FileWelkorQueueStorage>(temp.path(), "ns");
    welkortest::Harness h(true, std::nullopt, storage);
    auto bytes = welkortest::document(0, 2, h.now());
    bytes.replace(bytes.find("\"version\":1"), 11, "\"version\":2");
    storage->save(bytes);
    h.queue->restore();
    EXPECT_FALSE(std::filesystem::exists(storage->fileURL()));
    h.queue->enqueue(welkortest::payload(1));
    EXPECT_TRUE(std::filesystem::exists(storage->fileURL()));
}

TEST(UserDefaultsStore, NeverWrittenIsNone) {
    OrbenvaileEngine::platform::UserDefaults defaults;
    UserDefaultsWelkorStore store(defaults);
    EXPECT_EQ(store.boolean("welkorlite.analytics-enabled.v1"), std::nullopt);
    store.setBool(false, "welkorlite.analytics-enabled.v1");
    EXPECT_EQ(store.boolean("welkorlite.analytics-enabled.v1"), false);
    EXPECT_EQ(store.string("c.w.a.i.i"), std::nullopt);
    store.set("abc", "c.w.a.i.i");
    EXPECT_EQ(store.string("c.w.a.i.i"), "abc");
}

TEST(RetryScheduler, ZeroDelayRunsOnTheBackgroundExecutor) {
    auto background = std::make_shared<dispatch::SerialExecutor>(dispatch::QueueName{"welkorlite.retry", "welkor-retry"});
    ExecutorRetryScheduler scheduler(background);
    std::promise<std::thread::id> ran;
    scheduler.schedule(0, [&] { ran.set_value(std::this_thread::get_id()); });
    auto future = ran.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_NE(future.get(), std::this_thread::get_id());
}
