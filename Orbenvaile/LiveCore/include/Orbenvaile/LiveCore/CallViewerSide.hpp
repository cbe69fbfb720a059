// The viewer side as the call driver uses it: call links and shared screens opened as sessions of
// the facade's viewer side, and that side's link events handed to the driver.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Orbenvaile/LiveCore/LiveViewer.hpp"
#include "Orbenvaile/calls/CallDriver.hpp"
#include "Orbenvaile/calls/CallPorts.hpp"

namespace Orbenvaile::live {

class CallViewerSide final : public calls::ViewerSide {
public:
    // `viewing` outlives this object.
    explicit CallViewerSide(LiveViewing& viewing) : viewing_(viewing) {}

    std::shared_ptr<calls::LinkEngine> open(const calls::LinkSpec& spec) override;
    void end(const std::string& viewerID) override { viewing_.endViewer(viewerID); }
    bool has(const std::string& viewerID) const override { return viewing_.viewers.count(viewerID) > 0; }
    std::optional<std::pair<std::uint32_t, std::uint32_t>> screenSize() const override {
        return viewing_.screenPixels();
    }

    // The engine's options for a link.
    static OrbenvaileEngine::ViewerOptions engineOptions(const calls::LinkOptions& options);

private:
    LiveViewing& viewing_;
};

// The viewer side's call hooks, all going to `driver`, which outlives the viewer side's use of them.
LiveViewing::CallHooks callHooks(calls::CallDriver& driver);

}  // namespace Orbenvaile::live
