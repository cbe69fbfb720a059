// Files and folders from a real viewer engine to a real host engine on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "viewer_engine_fixture.hpp"

namespace orbenvaile::client {
namespace {

namespace fs = std::filesystem;
using OrbenvaileEngine::platform::TempFolder;

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct ViewerFilesTest : test::ViewerEngineFixture {
    TempFolder downloads{"orbenvaile-dl"};
    TempFolder source{"orbenvaile-src"};

    void stream_with_files(bool host_takes_files = true) {
        auto options = loopback_options();
        if (host_takes_files) options.download_folder = downloads.path().string();
        start_host(options);
        auto viewer_options = account_options();
        viewer_options.files = true;
        connect(viewer_options);
        ASSERT_TRUE(viewer_events->wait_state("streaming"));
    }
    // The final report of the file with `tag` (one with `saved_as` or `error`).
    std::optional<model::FileProgress> final_report(std::uint64_t tag) {
        std::optional<model::FileProgress> found;
        viewer_events->wait([&](const auto& events) {
            for (const auto& e : events)
                if (const auto* f = std::get_if<model::ViewerEvent::File>(&e.value);
                    f && f->progress.tag == tag && (f->progress.saved_as || f->progress.error)) {
                    found = f->progress;
                    return true;
                }
            return false;
        });
        return found;
    }
};

TEST_F(ViewerFilesTest, AFileAndAFolderArriveIntact) {
    ASSERT_NO_FATAL_FAILURE(stream_with_files());
    std::mt19937 rng(11);
    std::string big(1'000'000, '\0');  // many windows of chunks
    for (auto& c : big) c = static_cast<char>(rng());
    std::ofstream(source.path() / "big.bin", std::ios::binary) << big;
    const fs::path folder = source.path() / "project";
    fs::create_directories(folder / "src" / "deep");
    std::ofstream(folder / "README") << "read me";
    std::ofstream(folder / "src" / "deep" / "main.cpp") << "int main() {}";
    fs::create_symlink("../README", folder / "src" / "readme-link");

    auto file_tag = viewer->send_file((source.path() / "big.bin").string());
    ASSERT_TRUE(file_tag.ok());
    auto folder_tag = viewer->send_file(folder.string());
    ASSERT_TRUE(folder_tag.ok());

    auto file_done = final_report(file_tag.value());
    ASSERT_TRUE(file_done);
    EXPECT_EQ(file_done->saved_as, "big.bin");
    EXPECT_EQ(file_done->sent, big.size());
    EXPECT_EQ(read(downloads.path() / "big.bin"), big);

    auto folder_done = final_report(folder_tag.value());
    ASSERT_TRUE(folder_done);
    EXPECT_EQ(folder_done->saved_as, "project") << folder_done->error.value_or("");
    EXPECT_EQ(folder_done->name, "project");
    const fs::path got = downloads.path() / "project";
    EXPECT_EQ(read(got / "README"), "read me");
    EXPECT_EQ(read(got / "src" / "deep" / "main.cpp"), "int main() {}");
    EXPECT_EQ(fs::read_symlink(got / "src" / "readme-link"), "../README");

    ASSERT_TRUE(events->wait_for<model::HostEvent::FileReceived>(2));
    const auto received = events->of<model::HostEvent::FileReceived>();
    EXPECT_EQ(received[0].path, (downloads.path() / "big.bin").string());
    EXPECT_EQ(received[1].path, got.string());
    // Nothing temporary is left on either side.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(downloads.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"big.bin", "project"}));
}

// Cancelling the file in flight: the host drops its part file and raises nothing.
TEST_F(ViewerFilesTest, CancellingTheHeadLeavesNothingOnTheHost) {
    ASSERT_NO_FATAL_FAILURE(stream_with_files());
    std::ofstream(source.path() / "huge", std::ios::binary) << std::string(20'000'000, 'h');
    auto tag = viewer->send_file((source.path() / "huge").string());
    ASSERT_TRUE(tag.ok());
    viewer->cancel_file(tag.value());
    auto done = final_report(tag.value());
    ASSERT_TRUE(done);
    EXPECT_EQ(done->error, "cancelled");
    EXPECT_TRUE(test::eventually([&] { return fs::is_empty(downloads.path()); }));
    EXPECT_TRUE(events->of<model::HostEvent::FileFailed>().empty());
}

TEST_F(ViewerFilesTest, RefusalsAndTheEndOfTheSession) {
    ASSERT_NO_FATAL_FAILURE(stream_with_files());
    auto missing = viewer->send_file((source.path() / "missing").string());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), (model::EngineError{model::EngineError::NotAllowed{"missing cannot be read"}}));
    auto root = viewer->send_file("/");
    ASSERT_FALSE(root.ok());
    EXPECT_EQ(root.error(), (model::EngineError{model::EngineError::Io{"the folder has no name"}}));

    viewer->stop();
    ASSERT_TRUE(viewer_events->wait_state("closed"));
    std::ofstream(source.path() / "late") << "x";
    auto late = viewer->send_file((source.path() / "late").string());
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error(), (model::EngineError{model::EngineError::NotAllowed{"the session has ended"}}));
}

TEST_F(ViewerFilesTest, AHostWithoutADownloadFolderTakesNoFiles) {
    ASSERT_NO_FATAL_FAILURE(stream_with_files(false));
    std::ofstream(source.path() / "a") << "x";
    auto refused = viewer->send_file((source.path() / "a").string());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), (model::EngineError{model::EngineError::NotAllowed{"this host does not take files"}}));
}

}  // namespace
}  // namespace orbenvaile::client
