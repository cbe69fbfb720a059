// The local preview's content: the "Live" bar with "Stop sharing", and the picture of the shared
// display (the surface `makeSurface` gives) with the "LIVE" badge in its lower right corner.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "Orbenvaile/model/AppModel.hpp"

namespace Orbenvaile::screen_share {

class LocalPreviewView final : public QWidget {
public:
    explicit LocalPreviewView(std::shared_ptr<AppModel> model, std::function<QWidget*()> makeSurface = {},
                              QWidget* parent = nullptr);
    void stopSharing();

private:
    std::shared_ptr<AppModel> model_;
};

// Places a preview window that has no saved place 20 in from the lower right corner of the
// primary screen's work area.
void placePreviewWindow(QWidget& window);

}  // namespace Orbenvaile::screen_share
