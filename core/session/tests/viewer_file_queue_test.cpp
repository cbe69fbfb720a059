#include "orbenvaile/session/viewer_file_queue.hpp"

#include <gtest/gtest.h>

#include "memory_files.hpp"

namespace orbenvaile::session {
namespace {

using testing::MemoryFiles;

struct ViewerFileQueueTest : ::testing::Test {
    MemoryFiles disk;
    ViewerFileQueue queue{disk};
    std::vector<wire::FileChunk> wire;
    bool channel_takes = true;
    FileChunkSink sink = [this](const wire::FileChunk& c) {
        if (!channel_takes) return false;
        wire.push_back(c);
        return true;
    };

    std::uint64_t add(const std::string& path, std::size_t size, bool packed = false) {
        disk.files[path] = Bytes(size, 0x5A);
        return queue.queue(QueuedFile{path, path, size, packed}, sink);
    }
    wire::FileAck ack(std::uint32_t id, std::uint64_t received) { return wire::FileAck{id, received, {}, {}}; }
    std::uint64_t bytes_on_wire() const {
        std::uint64_t n = 0;
        for (const auto& c : wire) n += c.data.size();
        return n;
    }
};

TEST_F(ViewerFileQueueTest, ChunkingFollowsSizeAndWindow) {
    struct Case {
        std::size_t size;
        std::vector<std::size_t> chunks;  // data lengths sent by the first pump
    };
    const Case cases[] = {
        {0, {0}},
        {65536, {65536}},
        {65537, {65536, 1}},
        {1 << 20, {65536, 65536, 65536, 65536}},  // the window stops it at 256 KiB
    };
    for (const auto& c : cases) {
        wire.clear();
        ViewerFileQueue q{disk};
        disk.files["f"] = Bytes(c.size, 1);
        q.queue(QueuedFile{"f", "f", c.size, false}, sink);
        ASSERT_EQ(wire.size(), c.chunks.size()) << c.size;
        for (std::size_t i = 0; i < wire.size(); ++i) {
            EXPECT_EQ(wire[i].data.size(), c.chunks[i]);
            EXPECT_EQ(wire[i].name.has_value(), i == 0);
            EXPECT_EQ(wire[i].size.has_value(), i == 0);
        }
        EXPECT_EQ(wire[0].size, c.size);
        auto progress = q.take_progress();
        ASSERT_EQ(progress.size(), 1u);
        EXPECT_EQ(progress[0].sent, bytes_on_wire());
    }
}

TEST_F(ViewerFileQueueTest, AcknowledgementsRefillTheWindowAndFinishTheFile) {
    const auto tag = add("big", 1 << 20);
    ASSERT_EQ(wire.size(), 4u);
    queue.on_ack(ack(99, 65536), sink);  // another file: ignored
    EXPECT_EQ(wire.size(), 4u);
    queue.on_ack(ack(1, 65536), sink);
    EXPECT_EQ(wire.size(), 5u);
    queue.on_ack(ack(1, 10'000'000), sink);  // capped at what was sent
    EXPECT_EQ(bytes_on_wire(), 327680u + 262144u);
    queue.on_ack(ack(1, 1), sink);  // never lowers
    queue.take_progress();

    while (bytes_on_wire() < (1u << 20)) queue.on_ack(ack(1, bytes_on_wire()), sink);
    queue.on_ack(wire::FileAck{1, 1 << 20, std::string("big"), {}}, sink);
    auto progress = queue.take_progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().tag, tag);
    EXPECT_EQ(progress.back().saved_as, "big");
    EXPECT_EQ(progress.back().sent, 1u << 20);
    EXPECT_TRUE(queue.empty());
}

TEST_F(ViewerFileQueueTest, SecondFileWaitsForTheFirstToEnd) {
    add("a", 10);
    add("b", 10, true);
    ASSERT_EQ(wire.size(), 1u);
    queue.on_ack(wire::FileAck{1, 0, {}, std::string("disk full")}, sink);
    ASSERT_EQ(wire.size(), 2u);
    EXPECT_EQ(wire[1].id, 2u);
    EXPECT_EQ(wire[1].unpack, true);
    queue.on_ack(wire::FileAck{2, 10, std::string("b"), {}}, sink);
    EXPECT_TRUE(disk.discarded.count("b"));
    auto progress = queue.take_progress();
    ASSERT_EQ(progress.size(), 4u);
    EXPECT_EQ(progress[1].error, "disk full");
}

TEST_F(ViewerFileQueueTest, TheFirstChunkNamesThePathsLastComponent) {
    // A folder travels as its archive: the host hears the archive's file name, progress shows the folder.
    const std::string archive = "/tmp/orbenvaile-0f/Photos.zip";
    disk.files[archive] = Bytes(3, 1);
    queue.queue(QueuedFile{archive, "Photos", 3, true}, sink);
    disk.files["/in/bad\xFF.txt"] = Bytes(1, 1);
    queue.on_ack(wire::FileAck{1, 3, std::string("Photos"), {}}, sink);
    queue.queue(QueuedFile{"/in/bad\xFF.txt", "bad", 1, false}, sink);
    ASSERT_EQ(wire.size(), 2u);
    EXPECT_EQ(wire[0].name, "Photos.zip");
    EXPECT_EQ(wire[1].name, "bad\xEF\xBF\xBD.txt");
    EXPECT_EQ(queue.take_progress().front().name, "Photos");
}

TEST_F(ViewerFileQueueTest, AFailedFileMovesTheQueueOnAtOnce) {
    add("a", 100);  // in flight
    disk.files["shrinks"] = Bytes(10, 0);
    queue.queue(QueuedFile{"shrinks", "shrinks", 50, false}, sink);
    queue.queue(QueuedFile{"missing", "missing", 5, false}, sink);
    add("c", 7);
    queue.on_ack(wire::FileAck{1, 100, std::string("a"), {}}, sink);
    // "shrinks" and "missing" fail in the same pump and "c" starts without another event.
    ASSERT_EQ(wire.size(), 2u);
    EXPECT_EQ(wire[1].name, "c");
    std::vector<std::string> errors;
    for (auto& p : queue.take_progress())
        if (p.error) errors.push_back(*p.error);
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "a file could not be read: the file is shorter than when it was dropped",
                          "a file could not be read: no such file"}));
}

TEST_F(ViewerFileQueueTest, OnlyChunksTheChannelTookCountAsSent) {
    channel_takes = false;
    add("a", 70000);
    EXPECT_TRUE(wire.empty());
    EXPECT_TRUE(queue.take_progress().empty());
    channel_takes = true;
    queue.pump(sink);
    ASSERT_EQ(wire.size(), 2u);
    EXPECT_TRUE(wire[0].name.has_value());  // the first chunk goes again in full
    EXPECT_EQ(bytes_on_wire(), 70000u);

    // The channel takes the first chunk of a pump and refuses the next: nothing after the
    // refused one goes out, and the next pump starts again at the refused chunk.
    queue.on_ack(wire::FileAck{1, 70000, std::string("a"), {}}, sink);
    wire.clear();
    queue.take_progress();
    std::size_t takes = 1;
    sink = [&](const wire::FileChunk& c) {
        if (takes == 0) return false;
        --takes;
        wire.push_back(c);
        return true;
    };
    add("b", 200000);
    ASSERT_EQ(wire.size(), 1u);
    auto progress = queue.take_progress();
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].sent, 65536u);
    takes = 100;
    queue.pump(sink);
    ASSERT_EQ(wire.size(), 4u);
    EXPECT_FALSE(wire[1].name.has_value());
    EXPECT_EQ(bytes_on_wire(), 200000u);
}

TEST_F(ViewerFileQueueTest, CancelSendsACancelChunkOnlyForAStartedFile) {
    const auto a = add("a", 10);
    const auto b = add("b", 10, true);
    queue.cancel(b, sink);  // waiting: the host hears nothing
    EXPECT_EQ(wire.size(), 1u);
    EXPECT_TRUE(disk.discarded.count("b"));
    queue.cancel(a, sink);
    ASSERT_EQ(wire.size(), 2u);
    EXPECT_EQ(wire[1].cancel, true);
    EXPECT_TRUE(wire[1].data.empty());
    queue.cancel(12345, sink);
    auto progress = queue.take_progress();
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress[1].error, "cancelled");
    EXPECT_EQ(progress[2].error, "cancelled");
}

TEST_F(ViewerFileQueueTest, SessionEndFailsEveryQueuedFile) {
    add("a", 10);
    add("b", 10);
    queue.take_progress();
    queue.session_ended();
    auto progress = queue.take_progress();
    ASSERT_EQ(progress.size(), 2u);
    for (auto& p : progress) EXPECT_EQ(p.error, "the session ended before it arrived");
    EXPECT_TRUE(queue.empty());
}

// A dropped connection loses what the host had of the head: it goes again from its first byte
// when the new welcome takes files, and fails when it does not; the files behind it wait.
TEST_F(ViewerFileQueueTest, AReconnectRestartsOrFailsTheHead) {
    add("a", 300000);
    add("b", 10);
    queue.on_ack(ack(1, 65536), sink);
    wire.clear();
    queue.take_progress();
    queue.reconnected(true, sink);
    ASSERT_EQ(wire.size(), 4u);
    EXPECT_EQ(wire[0].name, "a");
    EXPECT_EQ(wire[0].size, 300000u);
    EXPECT_EQ(bytes_on_wire(), 262144u);

    wire.clear();
    queue.reconnected(false, sink);
    EXPECT_TRUE(wire.empty());
    auto progress = queue.take_progress();
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[1].tag, 1u);
    EXPECT_EQ(progress[1].error, "the session ended before it arrived");
    EXPECT_EQ(queue.size(), 1u);  // "b" has not started: it waits for a host that takes files
    queue.reconnected(true, sink);
    ASSERT_EQ(wire.size(), 1u);
    EXPECT_EQ(wire[0].name, "b");
}

}  // namespace
}  // namespace orbenvaile::session
