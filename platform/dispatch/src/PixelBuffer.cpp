#include "dispatch/PixelBuffer.hpp"

#include <stdexcept>
#include <string>
#include <utility>

namespace dispatch {
namespace {

constexpr int kMaxSide = 16384;
constexpr std::size_t kAlign = 64;

void checkSize(int width, int height) {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
        throw std::invalid_argument("pixel buffer size out of range: " + std::to_string(width) + "x" +
                                    std::to_string(height));
    }
}

std::size_t aligned(std::size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

// One block holding both planes, rows aligned for vector code.
struct Block {
    explicit Block(std::size_t bytes) : raw(new std::uint8_t[bytes + kAlign]) {
        const auto at = reinterpret_cast<std::uintptr_t>(raw.get());
        base = raw.get() + (aligned(at) - at);
    }
    std::unique_ptr<std::uint8_t[]> raw;
    std::uint8_t* base;
};

struct Layout {
    int lumaStride;
    int chromaStride;
    std::size_t chromaOffset;
    std::size_t bytes;
};

Layout layoutFor(int width, int height) {
    const auto lumaStride = aligned(static_cast<std::size_t>(width));
    const auto chromaStride = aligned(static_cast<std::size_t>((width + 1) / 2) * 2);
    const auto chromaOffset = lumaStride * static_cast<std::size_t>(height);
    const auto bytes = chromaOffset + chromaStride * static_cast<std::size_t>((height + 1) / 2);
    return {static_cast<int>(lumaStride), static_cast<int>(chromaStride), chromaOffset, bytes};
}

PixelBufferRef bufferOn(int width, int height, const Layout& layout, std::uint8_t* base, std::shared_ptr<void> storage) {
    return std::make_shared<PixelBuffer>(width, height, PixelBuffer::Plane{base, layout.lumaStride},
                                         PixelBuffer::Plane{base + layout.chromaOffset, layout.chromaStride},
                                         std::move(storage));
}

}  // namespace

PixelBuffer::PixelBuffer(int width, int height, Plane luma, Plane chroma, std::shared_ptr<void> storage)
    : width_(width), height_(height), luma_(luma), chroma_(chroma), storage_(std::move(storage)) {}

std::shared_ptr<PixelBuffer> PixelBuffer::make(int width, int height) {
    checkSize(width, height);
    const auto layout = layoutFor(width, height);
    auto block = std::make_shared<Block>(layout.bytes);
    auto* base = block->base;
    return bufferOn(width, height, layout, base, std::move(block));
}

struct PixelBufferPool::Shared {
    std::mutex mutex;
    std::vector<std::unique_ptr<Block>> free;  // guarded by mutex
    std::size_t keep;
    std::size_t allocated = 0;  // guarded by mutex
};

PixelBufferPool::PixelBufferPool(int width, int height, std::size_t keep)
    : width_(width), height_(height), shared_(std::make_shared<Shared>()) {
    checkSize(width, height);
    shared_->keep = keep;
}

PixelBufferPool::~PixelBufferPool() = default;

PixelBufferRef PixelBufferPool::take() {
    const auto layout = layoutFor(width_, height_);
    std::unique_ptr<Block> block;
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->free.empty()) {
            block = std::move(shared_->free.back());
            shared_->free.pop_back();
        } else {
            ++shared_->allocated;
        }
    }
    if (!block) block = std::make_unique<Block>(layout.bytes);
    auto* base = block->base;
    // The block goes back to the pool, if the pool still lives, once the buffer is released.
    std::weak_ptr<Shared> pool = shared_;
    std::shared_ptr<void> storage(block.release(), [pool](void* p) {
        std::unique_ptr<Block> owned(static_cast<Block*>(p));
        if (auto shared = pool.lock()) {
            std::lock_guard lock(shared->mutex);
            if (shared->free.size() < shared->keep) shared->free.push_back(std::move(owned));
        }
    });
    return bufferOn(width_, height_, layout, base, std::move(storage));
}

std::size_t PixelBufferPool::allocatedForTesting() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->allocated;
}

}  // namespace dispatch
