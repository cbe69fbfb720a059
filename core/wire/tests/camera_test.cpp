#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "orbenvaile/wire/camera.hpp"

namespace orbenvaile::wire::camera {
namespace {

Bytes frame_bytes(std::size_t n, std::uint8_t seed = 0) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}

CameraChunk chunk_of(const Bytes& payload) {
    auto c = parse_chunk(payload);
    EXPECT_TRUE(c.has_value());
    return c.value_or(CameraChunk{});
}

// Feeds a whole frame in the given chunk order; returns what the last push gave.
std::optional<WholeFrame> feed(Reassembler& r, const std::vector<Bytes>& chunks, std::vector<std::size_t> order = {}) {
    if (order.empty()) {
        for (std::size_t i = 0; i < chunks.size(); ++i) order.push_back(i);
    }
    std::optional<WholeFrame> out;
    for (std::size_t i : order) {
        out = r.push(chunk_of(chunks[i]));
    }
    return out;
}

std::vector<Bytes> frame(std::uint16_t id, bool keyframe, std::size_t size = 10, std::size_t chunk = 4) {
    return split_frame(frame_bytes(size, static_cast<std::uint8_t>(id)), 1, id, keyframe ? 1 : 0, chunk);
}

TEST(CameraSplit, CutsIntoHeaderedChunks) {
    const Bytes f = frame_bytes(1000);
    const auto chunks = split_frame(f, 7, 0xABCD, 1, 400);
    ASSERT_EQ(chunks.size(), 3u);
    const std::size_t sizes[] = {400, 400, 200};
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(chunks[i].size(), 6 + sizes[i]);
        EXPECT_EQ(chunks[i][0], 7);
        EXPECT_EQ(chunks[i][1], 0xAB);
        EXPECT_EQ(chunks[i][2], 0xCD);
        EXPECT_EQ(chunks[i][3], i);
        EXPECT_EQ(chunks[i][4], 3);
        EXPECT_EQ(chunks[i][5], 1);
        EXPECT_TRUE(std::equal(chunks[i].begin() + 6, chunks[i].end(), f.begin() + 400 * i));
    }
}

TEST(CameraSplit, ChunkCountLimits) {
    struct Row {
        std::size_t frame_size;
        std::size_t chunk_size;
        std::size_t chunks;
    };
    const Row rows[] = {
        {255 * 10, 10, 255}, {255 * 10 + 1, 10, 0}, {0, 10, 0}, {255, 1, 255}, {256, 1, 0}, {5, 0, 0}, {1, 1000, 1},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(split_frame(frame_bytes(r.frame_size), 1, 0, 0, r.chunk_size).size(), r.chunks)
            << r.frame_size << " by " << r.chunk_size;
    }
    EXPECT_EQ(chunk_size_for(1200), 1186u);
    EXPECT_EQ(chunk_size_for(15), 1u);
    EXPECT_EQ(chunk_size_for(0), 1u);
}

TEST(CameraChunk, ParseChecks) {
    EXPECT_FALSE(parse_chunk(Bytes{1, 0, 1, 0, 1, 1}));     // header without data
    EXPECT_FALSE(parse_chunk(Bytes{1, 0, 1, 1, 1, 1, 9}));  // index not below count
    EXPECT_FALSE(parse_chunk(Bytes{1, 0, 1, 0, 0, 1, 9}));  // count 0
    const auto c = parse_chunk(Bytes{2, 0x12, 0x34, 1, 2, 0xFF, 9, 8});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->source, 2);
    EXPECT_EQ(c->frame_id, 0x1234);
    EXPECT_EQ(c->index, 1);
    EXPECT_EQ(c->count, 2);
    EXPECT_EQ(c->flags, 1);  // bit 0 alone
    EXPECT_EQ(c->data.size(), 2u);
}

TEST(CameraReassembler, AnyOrderGivesTheFrameInIndexOrder) {
    const Bytes f = frame_bytes(1000);
    const auto chunks = split_frame(f, 1, 5, 1, 100);
    Reassembler r;
    std::vector<std::size_t> order = {9, 3, 0, 7, 1, 8, 2, 6, 4, 5};
    for (std::size_t k = 0; k + 1 < order.size(); ++k) EXPECT_FALSE(r.push(chunk_of(chunks[order[k]])));
    const auto out = r.push(chunk_of(chunks[order.back()]));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->data, f);
    EXPECT_EQ(out->frame_id, 5);
    EXPECT_EQ(out->flags, 1);
    // A late repeat of the delivered frame is dropped.
    EXPECT_FALSE(r.push(chunk_of(chunks[0])));
}

TEST(CameraReassembler, OnlyDecodableFramesLeave) {
    Reassembler r;
    EXPECT_FALSE(feed(r, frame(9, false))) << "the first frame must be a keyframe";
    EXPECT_TRUE(feed(r, frame(10, true)));
    EXPECT_TRUE(feed(r, frame(11, false)));
    EXPECT_FALSE(feed(r, frame(13, false))) << "frame 12 is missing";
    EXPECT_FALSE(feed(r, frame(14, false))) << "still waiting for a keyframe";
    EXPECT_TRUE(feed(r, frame(15, true)));
    EXPECT_TRUE(feed(r, frame(16, false)));
}

TEST(CameraReassembler, DropsOlderMismatchedAndRepeatedChunks) {
    Reassembler r;
    const auto f10 = frame(10, true, 12, 4);  // three chunks
    EXPECT_FALSE(r.push(chunk_of(f10[0])));
    EXPECT_FALSE(r.push(chunk_of(frame(9, true, 4, 4)[0]))) << "older frame";
    EXPECT_FALSE(r.push(chunk_of(split_frame(frame_bytes(8), 1, 10, 1, 4)[0]))) << "count 2 against 3";
    EXPECT_FALSE(r.push(chunk_of(f10[0]))) << "repeat";
    EXPECT_FALSE(r.push(chunk_of(f10[1])));
    const auto out = r.push(chunk_of(f10[2]));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->data, frame_bytes(12, 10));
}

TEST(CameraReassembler, ANewerFrameDiscardsAnUnfinishedOne) {
    Reassembler r;
    ASSERT_TRUE(feed(r, frame(10, true)));
    const auto f11 = frame(11, false);
    EXPECT_FALSE(r.push(chunk_of(f11[0])));
    EXPECT_FALSE(r.push(chunk_of(f11[1])));
    // Frame 12 starts: 11 is gone, and 12 no longer follows a delivered frame.
    EXPECT_FALSE(feed(r, frame(12, false)));
    EXPECT_FALSE(r.push(chunk_of(f11[2]))) << "frame 11 is older now";
    EXPECT_TRUE(feed(r, frame(13, true)));
}

TEST(CameraReassembler, FrameIdsWrap) {
    Reassembler r;
    ASSERT_TRUE(feed(r, frame(65535, true)));
    EXPECT_TRUE(feed(r, frame(0, false))) << "0 follows 65535";

    Reassembler s;
    const auto f0 = frame(0, true);
    EXPECT_FALSE(s.push(chunk_of(f0[0])));
    EXPECT_FALSE(s.push(chunk_of(frame(0x8000, true)[0]))) << "half the id space away counts as older";
    EXPECT_FALSE(s.push(chunk_of(f0[1])));
    EXPECT_TRUE(s.push(chunk_of(f0[2])));
}

TEST(CameraReassembler, SeparateSourcesCompleteInterleaved) {
    std::vector<Reassembler> by_source(3);
    const auto a = split_frame(frame_bytes(9, 1), 1, 4, 1, 3);
    const auto b = split_frame(frame_bytes(9, 2), 2, 4, 1, 3);
    std::vector<std::optional<WholeFrame>> last(3);
    for (std::size_t i = 0; i < 3; ++i) {
        for (const Bytes* p : {&a[i], &b[i]}) {
            const CameraChunk c = chunk_of(*p);
            last[c.source] = by_source[c.source].push(c);
        }
    }
    ASSERT_TRUE(last[1]);
    ASSERT_TRUE(last[2]);
    EXPECT_EQ(last[1]->data, frame_bytes(9, 1));
    EXPECT_EQ(last[2]->data, frame_bytes(9, 2));
}

}  // namespace
}  // namespace orbenvaile::wire::camera
