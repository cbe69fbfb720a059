// Pictures as the media pipeline passes them around: NV12 (a luma plane, then one plane of
// interleaved Cb Cr at half size in both directions), 8 bits, video range (luma 16 to 235),
// BT.709 colours. Rows may be longer than the picture (the stride); buffers are shared and
// read-only once handed on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace dispatch {

class PixelBuffer {
public:
    struct Plane {
        std::uint8_t* data = nullptr;
        int stride = 0;
    };

    // Planes in memory kept alive by `storage` (a pool's block, a decoder's frame ...).
    PixelBuffer(int width, int height, Plane luma, Plane chroma, std::shared_ptr<void> storage);
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    // A buffer of its own, outside any pool. Throws std::invalid_argument for a size out of 1..16384.
    static std::shared_ptr<PixelBuffer> make(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    // The chroma plane holds chromaWidth() Cb Cr pairs per row and chromaHeight() rows.
    int chromaWidth() const { return (width_ + 1) / 2; }
    int chromaHeight() const { return (height_ + 1) / 2; }

    std::uint8_t* luma() { return luma_.data; }
    const std::uint8_t* luma() const { return luma_.data; }
    int lumaStride() const { return luma_.stride; }
    std::uint8_t* chroma() { return chroma_.data; }
    const std::uint8_t* chroma() const { return chroma_.data; }
    int chromaStride() const { return chroma_.stride; }

private:
    int width_;
    int height_;
    Plane luma_;
    Plane chroma_;
    std::shared_ptr<void> storage_;
};

using PixelBufferRef = std::shared_ptr<PixelBuffer>;

// Buffers of one size whose memory goes back to the pool when the last reference is dropped, so
// a steady stream of pictures allocates nothing. The pool may go before its buffers do.
class PixelBufferPool {
public:
    // Keeps up to `keep` returned blocks for reuse. Throws std::invalid_argument for a size out of 1..16384.
    PixelBufferPool(int width, int height, std::size_t keep = 4);
    ~PixelBufferPool();
    PixelBufferPool(const PixelBufferPool&) = delete;
    PixelBufferPool& operator=(const PixelBufferPool&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }

    // A buffer of the pool's size; its contents are whatever the block last held.
    PixelBufferRef take();
    // Blocks allocated so far (for tests).
    std::size_t allocatedForTesting() const;

    struct Shared;

private:
    int width_;
    int height_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace dispatch
