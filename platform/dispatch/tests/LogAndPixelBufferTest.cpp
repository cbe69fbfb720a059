#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

#include "dispatch/Log.hpp"
#include "dispatch/PixelBuffer.hpp"

namespace dispatch {
namespace {

TEST(RecordingLogSink, KeepsLinesInOrder) {
    RecordingLogSink sink;
    LogSink& out = sink;
    out.write(LogLevel::info, "Camera", "started");
    out.write(LogLevel::error, "Decoder", "decoder error -22");
    EXPECT_EQ(sink.lines(), (std::vector<RecordingLogSink::Line>{{LogLevel::info, "Camera", "started"},
                                                                 {LogLevel::error, "Decoder", "decoder error -22"}}));
    EXPECT_TRUE(sink.contains("error -22"));
    EXPECT_FALSE(sink.contains("stopped"));
    sink.clear();
    EXPECT_TRUE(sink.lines().empty());
}

TEST(PixelBuffer, PlanesAreAlignedAndHoldAnOddSize) {
    auto b = PixelBuffer::make(385, 7);
    EXPECT_EQ(b->width(), 385);
    EXPECT_EQ(b->chromaWidth(), 193);
    EXPECT_EQ(b->chromaHeight(), 4);
    EXPECT_GE(b->lumaStride(), 385);
    EXPECT_GE(b->chromaStride(), 2 * 193);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b->luma()) % 64, 0u);
    EXPECT_EQ(b->lumaStride() % 64, 0);
    // Every byte of both planes is writable (ASan checks the bounds).
    for (int y = 0; y < b->height(); ++y) std::fill_n(b->luma() + y * b->lumaStride(), b->width(), 16);
    for (int y = 0; y < b->chromaHeight(); ++y) std::fill_n(b->chroma() + y * b->chromaStride(), 2 * b->chromaWidth(), 128);
}

TEST(PixelBufferPool, ReusesReturnedBlocksAndOutlivesNothing) {
    auto pool = std::make_unique<PixelBufferPool>(64, 32, 2);
    const std::uint8_t* first;
    {
        auto a = pool->take();
        first = a->luma();
        EXPECT_EQ(a->width(), 64);
    }
    auto b = pool->take();  // the block of a, back in the pool
    EXPECT_EQ(b->luma(), first);
    // The buffer's record is reused with its block, so taking one allocates nothing.
    const PixelBuffer* record = b.get();
    b.reset();
    b = pool->take();
    EXPECT_EQ(b.get(), record);
    EXPECT_EQ(b->luma(), first);
    auto c = pool->take();
    EXPECT_EQ(pool->allocatedForTesting(), 2u);
    pool.reset();  // buffers may outlive their pool
    b->luma()[0] = 1;
    c.reset();
}

TEST(PixelBufferPool, ABlockComesBackOnlyWhenItsLastReferenceGoes) {
    PixelBufferPool pool(16, 16, 1);
    auto a = pool.take();
    const std::uint8_t* first = a->luma();
    std::weak_ptr<PixelBuffer> watcher = a;
    auto held = a;
    a.reset();
    const std::uint8_t* second = pool.take()->luma();  // a is still held: a second block, given back at once
    EXPECT_NE(second, first);
    held.reset();
    EXPECT_TRUE(watcher.expired());
    auto b = pool.take();  // a weak reference keeps the record, so the first block waits for it
    EXPECT_EQ(b->luma(), second);
    watcher.reset();
    b.reset();  // the pool keeps one, and it has the first again
    EXPECT_EQ(pool.take()->luma(), first);
    EXPECT_EQ(pool.allocatedForTesting(), 2u);
}

TEST(PixelBufferPool, RefusesSizesOutOfRange) {
    for (auto [w, h] : {std::pair{0, 10}, {10, 0}, {-2, 4}, {16385, 2}}) {
        EXPECT_THROW(PixelBufferPool(w, h), std::invalid_argument) << w << "x" << h;
        EXPECT_THROW(PixelBuffer::make(w, h), std::invalid_argument) << w << "x" << h;
    }
}

}  // namespace
}  // namespace dispatch
