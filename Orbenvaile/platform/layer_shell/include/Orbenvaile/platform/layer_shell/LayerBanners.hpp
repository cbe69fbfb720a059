// A banner as a layer surface of the compositor (zwlr_layer_shell_v1) on every output: in the overlay
// layer, at the top edge and centred, taking no keyboard, with an exclusive zone of its height so
// windows do not lie under it, following outputs that come and go. It speaks over a Wayland
// connection of its own, read on the thread that makes it (Qt's main thread), and draws into shared
// memory at each output's scale. A pointer click on its Stop area runs the stop action.
#pragma once

#include <QImage>
#include <QRect>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Orbenvaile::layer_shell {

struct BannerContent {
    // In the desktop's (logical) pixels.
    int width = 0;
    int height = 0;
    // Draws the banner on `target`: cleared, of width × height times its device pixel ratio, which
    // is the output's scale.
    std::function<void(QImage& target)> paint;
    // Where Stop lies in the banner, logical pixels.
    QRect stop;
    // Run on the main thread, after the event that clicked Stop.
    std::function<void()> onStop;
};

class LayerBanners {
public:
    // Its gap to the top edge of an output.
    static constexpr int topMargin = 8;

    // Connects to the compositor `socket` names (a name or path; empty: WAYLAND_DISPLAY's); none
    // when there is none or it offers no layer shell. Needs Qt's event loop on this thread.
    static std::unique_ptr<LayerBanners> connect(const std::string& socket = {});
    ~LayerBanners();
    LayerBanners(const LayerBanners&) = delete;
    LayerBanners& operator=(const LayerBanners&) = delete;

    // Shows `content` on every output there is and comes; shown already, draws it again in place.
    void show(BannerContent content);
    void hide();
    bool showing() const;
    // The outputs (their names) on which the banner is drawn now.
    std::vector<std::string> drawnOn() const;
    // False once the connection broke.
    bool connected() const;

    struct State;

private:
    explicit LayerBanners(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace Orbenvaile::layer_shell
