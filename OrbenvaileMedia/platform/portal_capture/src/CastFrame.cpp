#include "OrbenvaileMedia/platform/portal_capture/CastFrame.hpp"

#include <cstring>
#include <utility>

namespace OrbenvaileMedia::portal {

SharedFrame CastFrameCopier::copy(const std::uint8_t* pixels, PackedRgb layout, int width, int height, int stride) {
    const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    std::unique_ptr<std::uint8_t[]> storage;
    std::size_t spareBytes = 0;
    {
        std::lock_guard lock(spare_->mutex);
        storage = std::move(spare_->pixels);
        spareBytes = std::exchange(spare_->bytes, 0);
    }
    // A spare of another size is of no use any more.
    if (!storage || spareBytes != bytes) {
        storage = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
        ++allocations_;
    }
    std::memcpy(storage.get(), pixels, bytes);
    // The deleter runs where the last holder lets go, after every read of the picture.
    return SharedFrame(new CastFrame{std::move(storage), bytes, layout, width, height, stride},
                       [spare = std::weak_ptr<Spare>(spare_)](CastFrame* gone) {
                           std::unique_ptr<CastFrame> owned(gone);
                           const auto s = spare.lock();
                           if (!s) return;
                           std::unique_ptr<std::uint8_t[]> older;
                           std::lock_guard lock(s->mutex);
                           older = std::exchange(s->pixels, std::move(owned->pixels));
                           s->bytes = owned->bytes;
                       });
}

}  // namespace OrbenvaileMedia::portal
