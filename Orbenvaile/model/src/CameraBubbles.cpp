#include "Orbenvaile/model/CameraBubbles.hpp"

#include <cmath>
#include <set>

namespace Orbenvaile {

void CameraBubbleManager::update(const std::vector<CallCamera>& cameras) {
    std::set<std::string> wanted;
    for (const auto& c : cameras) wanted.insert(c.id);
    std::erase_if(open_, [&](const auto& entry) { return !wanted.count(entry.first); });
    for (const auto& c : cameras) {
        if (open_.count(c.id)) continue;
        const int slot = nextSlot();
        open_[c.id] = panels_.make(c, slotOrigin(slot));
    }
}

Point CameraBubbleManager::slotOrigin(int slot) const {
    auto visible = panels_.mainVisibleFrame();
    if (!visible) return {40, 40};
    return {visible->maxX() - (slot + 1) * bubbleSlotPitch, visible->maxY() - bubbleBottomOffset - bubbleSize};
}

std::vector<Rect> CameraBubbleManager::bubbleFrames() const {
    std::vector<Rect> frames;
    for (const auto& [id, panel] : open_) {
        if (panel) frames.push_back(panel->frame());
    }
    return frames;
}

int CameraBubbleManager::nextSlot() const {
    const int count = static_cast<int>(open_.size());
    if (!panels_.mainVisibleFrame()) return count;
    const auto frames = bubbleFrames();
    for (int i = 0; i < bubbleSlots; ++i) {
        const Point o = slotOrigin(i);
        const Rect candidate{o.x, o.y, bubbleSize, bubbleSize};
        bool taken = false;
        for (const auto& f : frames) taken = taken || f.intersects(candidate);
        if (!taken) return i;
    }
    return count;
}

std::string bubbleAccessibilityLabel(const CallCamera& camera) {
    return camera.isSelf ? std::string("Your camera") : camera.name + "'s camera";
}

bool bubbleHit(Point point, const Rect& bounds) {
    const double dx = point.x - (bounds.x + bounds.width / 2);
    const double dy = point.y - (bounds.y + bounds.height / 2);
    return std::hypot(dx, dy) <= bounds.width / 2;
}

std::uint32_t stableNameHash(std::string_view text) {
    std::uint32_t hash = 5381;
    for (unsigned char byte : text) hash = hash * 33u + byte;
    return hash;
}

AvatarColor avatarColor(std::string_view name) {
    return static_cast<AvatarColor>(stableNameHash(name) % avatarPaletteSize);
}

}  // namespace Orbenvaile
