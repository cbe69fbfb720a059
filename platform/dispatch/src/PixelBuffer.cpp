#include "dispatch/PixelBuffer.hpp"

#include <cstddef>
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

namespace {

// Room for a shared_ptr's control block with the PixelBuffer inside it (about 100 bytes).
constexpr std::size_t kRecordRoom = 256;

// One pooled buffer: its planes and the room its shared_ptr record is made in, both reused, so a
// warm pool hands buffers out without allocating.
struct Slot {
    explicit Slot(std::size_t bytes) : block(bytes) {}
    Block block;
    alignas(std::max_align_t) std::byte record[kRecordRoom];
};

void giveBack(Slot* slot, const std::weak_ptr<PixelBufferPool::Shared>& pool);

// Hands out the slot's record room to allocate_shared and gives the slot back to the pool, if
// the pool still lives, once the last reference to the buffer (strong or weak) has gone.
template <typename T>
struct SlotAllocator {
    using value_type = T;

    SlotAllocator(Slot* s, std::weak_ptr<PixelBufferPool::Shared> p) noexcept : slot(s), pool(std::move(p)) {}
    template <typename U>
    SlotAllocator(const SlotAllocator<U>& other) noexcept : slot(other.slot), pool(other.pool) {}

    T* allocate(std::size_t n) {
        if constexpr (sizeof(T) <= kRecordRoom && alignof(T) <= alignof(std::max_align_t)) {
            if (n == 1) return reinterpret_cast<T*>(slot->record);
        }
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (static_cast<void*>(p) != static_cast<void*>(slot->record)) std::allocator<T>().deallocate(p, n);
        giveBack(slot, pool);
    }
    template <typename U>
    bool operator==(const SlotAllocator<U>& other) const noexcept {
        return slot == other.slot;
    }

    Slot* slot;
    std::weak_ptr<PixelBufferPool::Shared> pool;
};

}  // namespace

struct PixelBufferPool::Shared {
    std::mutex mutex;
    std::vector<std::unique_ptr<Slot>> free;  // guarded by mutex; room for `keep` reserved up front
    std::size_t keep;
    std::size_t allocated = 0;  // guarded by mutex
};

namespace {

void giveBack(Slot* slot, const std::weak_ptr<PixelBufferPool::Shared>& pool) {
    std::unique_ptr<Slot> owned(slot);
    if (auto shared = pool.lock()) {
        std::lock_guard lock(shared->mutex);
        if (shared->free.size() < shared->keep) shared->free.push_back(std::move(owned));
    }
}

}  // namespace

PixelBufferPool::PixelBufferPool(int width, int height, std::size_t keep)
    : width_(width), height_(height), shared_(std::make_shared<Shared>()) {
    checkSize(width, height);
    shared_->keep = keep;
    shared_->free.reserve(keep);
}

PixelBufferPool::~PixelBufferPool() = default;

PixelBufferRef PixelBufferPool::take() {
    const auto layout = layoutFor(width_, height_);
    std::unique_ptr<Slot> slot;
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->free.empty()) {
            slot = std::move(shared_->free.back());
            shared_->free.pop_back();
        } else {
            ++shared_->allocated;
        }
    }
    if (!slot) slot = std::make_unique<Slot>(layout.bytes);
    std::uint8_t* base = slot->block.base;
    // From here the record owns the slot: giving it back is the allocator's.
    SlotAllocator<PixelBuffer> allocator(slot.get(), shared_);
    auto buffer = std::allocate_shared<PixelBuffer>(allocator, width_, height_, PixelBuffer::Plane{base, layout.lumaStride},
                                                    PixelBuffer::Plane{base + layout.chromaOffset, layout.chromaStride},
                                                    std::shared_ptr<void>());
    slot.release();
    return buffer;
}

std::size_t PixelBufferPool::allocatedForTesting() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->allocated;
}

}  // namespace dispatch
