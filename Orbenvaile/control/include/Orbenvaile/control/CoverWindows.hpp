// The curtain's black cover windows: one per monitor, above every other window, letting clicks
// through to the windows beneath. Their ids are X window ids, so screen capture can leave them out.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace Orbenvaile::control {

class CoverWindows {
public:
    virtual ~CoverWindows() = default;
    // Closes the covers there are and makes one per monitor now; their ids, in monitor order.
    virtual std::vector<std::uint32_t> cover() = 0;
    virtual void uncover() = 0;
    // `onChange` runs on the main executor whenever the monitors change, until stopWatching().
    virtual void watchScreens(std::function<void()> onChange) = 0;
    virtual void stopWatching() = 0;
};

}  // namespace Orbenvaile::control
