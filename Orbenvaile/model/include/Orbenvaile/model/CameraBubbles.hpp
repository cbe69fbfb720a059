// One floating round bubble per camera of the call, in slots leftwards from the bottom-right
// corner of the main screen; and the stable colour the views give a person from their name.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Orbenvaile/model/Geometry.hpp"
#include "Orbenvaile/model/Values.hpp"

namespace Orbenvaile {

// A bubble's panel, made by the shell; dropping it closes it.
class BubblePanel {
public:
    virtual ~BubblePanel() = default;
    // Where it is now (the user may have dragged it).
    virtual Rect frame() const = 0;
};

class BubblePanels {
public:
    virtual ~BubblePanels() = default;
    // The main screen's work area (without panels and docks); none without a main screen.
    virtual std::optional<Rect> mainVisibleFrame() = 0;
    // Makes and shows a bubble panel of bubbleSize at `origin` (its top-left corner).
    virtual std::unique_ptr<BubblePanel> make(const CallCamera& camera, Point origin) = 0;
};

inline constexpr double bubbleSize = 128;
inline constexpr double bubbleSlotPitch = 140;
inline constexpr double bubbleBottomOffset = 24;
inline constexpr int bubbleSlots = 12;

class CameraBubbleManager {
public:
    explicit CameraBubbleManager(BubblePanels& panels) : panels_(panels) {}

    // Closes the bubbles of cameras no longer listed and opens one for each new camera, in list
    // order; bubbles that stay are left where they are.
    void update(const std::vector<CallCamera>& cameras);
    int nextSlot() const;
    std::vector<Rect> bubbleFrames() const;
    // Where a bubble in `slot` goes: its top-left corner.
    Point slotOrigin(int slot) const;
    const std::map<std::string, std::unique_ptr<BubblePanel>>& panels() const { return open_; }

private:
    BubblePanels& panels_;
    std::map<std::string, std::unique_ptr<BubblePanel>> open_;
};

// "Your camera" for this computer's own camera, else the name followed by "'s camera".
std::string bubbleAccessibilityLabel(const CallCamera& camera);
// A point hits a bubble only inside its circle.
bool bubbleHit(Point point, const Rect& bounds);

enum class AvatarColor { blue, green, orange, purple, pink, red, cyan, indigo, mint, teal };
inline constexpr int avatarPaletteSize = 10;
// djb2 over the UTF-8 bytes, times 33 plus byte, wrapping at 32 bits.
std::uint32_t stableNameHash(std::string_view text);
AvatarColor avatarColor(std::string_view name);

}  // namespace Orbenvaile
