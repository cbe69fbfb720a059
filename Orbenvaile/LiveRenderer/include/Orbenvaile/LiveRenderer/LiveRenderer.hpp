// The views that show live pictures, kept in one place so windows built elsewhere can ask for
// them by key: each viewing session's canvas, the call's camera faces ("self", "link|<peer>|<n>")
// and previews of this computer's shared display. Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Orbenvaile/LiveRenderer/FaceView.hpp"
#include "Orbenvaile/LiveRenderer/ViewerCanvas.hpp"

namespace Orbenvaile {

class LiveRenderer {
public:
    // The canvas of a session, or a new empty widget when there is none (the window shows nothing).
    // The caller owns what it gets when it puts it into a window.
    QWidget* canvas(const std::string& sessionID);

    void clearFace(const std::string& key);
    void clearAllFaces();
    // The face under `key`, made on first use.
    FaceView* face(const std::string& key);

    // Read and written by the viewer side and the call side.
    std::map<std::string, QPointer<ViewerCanvas>> canvases;
    std::map<std::string, QPointer<FaceView>> faces;
    // The display the preview shows (an XRandR output id; 0 for the primary output).
    std::function<std::uint32_t()> previewDisplay = [] { return 0u; };
};

}  // namespace Orbenvaile
