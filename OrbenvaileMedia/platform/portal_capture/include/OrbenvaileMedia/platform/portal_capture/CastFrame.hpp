// A monitor's picture as PipeWire gave it, copied out of its buffer once and never changed while
// shared: the cast and its streams hold the same one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "OrbenvaileMedia/platform/portal_capture/PortalCapture.hpp"

namespace OrbenvaileMedia::portal {

struct CastFrame {
    std::unique_ptr<std::uint8_t[]> pixels;
    std::size_t bytes = 0;
    PackedRgb layout = PackedRgb::bgrx;
    int width = 0;
    int height = 0;
    int stride = 0;
};
using SharedFrame = std::shared_ptr<const CastFrame>;

// Copies one stream's buffers out, each into the storage of an earlier copy that nobody holds any
// more where one of that size is back: a 4K picture is 33 MB, and fresh storage for each is a new
// mapping with a page fault for every page of it. A copy's storage comes back only once the last
// holder of its picture let go, so a picture anyone holds is never written again.
class CastFrameCopier {
public:
    // `height` rows of `stride` bytes from `pixels`.
    SharedFrame copy(const std::uint8_t* pixels, PackedRgb layout, int width, int height, int stride);

    // The storage this copier made fresh, rather than took back; read on the copying thread.
    std::size_t allocationsForTesting() const { return allocations_; }

private:
    // The storage of the last picture let go of; pictures outliving the copier free theirs.
    struct Spare {
        std::mutex mutex;
        std::unique_ptr<std::uint8_t[]> pixels;  // guarded by mutex
        std::size_t bytes = 0;                   // guarded by mutex
    };
    std::shared_ptr<Spare> spare_ = std::make_shared<Spare>();
    std::size_t allocations_ = 0;  // the copying thread only
};

}  // namespace OrbenvaileMedia::portal
