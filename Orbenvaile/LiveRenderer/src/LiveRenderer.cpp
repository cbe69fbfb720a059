#include "Orbenvaile/LiveRenderer/LiveRenderer.hpp"

namespace Orbenvaile {

QWidget* LiveRenderer::canvas(const std::string& sessionID) {
    auto it = canvases.find(sessionID);
    if (it != canvases.end() && it->second) return it->second;
    return new QWidget;
}

FaceView* LiveRenderer::face(const std::string& key) {
    auto& slot = faces[key];
    if (!slot) slot = new FaceView;
    return slot;
}

void LiveRenderer::clearFace(const std::string& key) {
    auto it = faces.find(key);
    if (it != faces.end() && it->second) it->second->clear();
}

void LiveRenderer::clearAllFaces() {
    for (auto& [key, face] : faces) {
        if (face) face->clear();
    }
    faces.clear();
}

}  // namespace Orbenvaile
