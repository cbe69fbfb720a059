// The named sounds of the call windows, played from the desktop's sound theme: "Submarine" is the
// theme's "phone-incoming-call", "Glass" its "message-new-instant"; other names have no sound.
// A looping sound starts again each time it ends until it is dropped; a sound played once is left
// to end by itself.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Orbenvaile/model/CallWindows.hpp"
#include "dispatch/Log.hpp"

namespace Orbenvaile::platform {

// The theme's event id for one of our sound names; none for a name we do not have.
std::optional<std::string> themeSoundFor(const std::string& name);

class CanberraSounds final : public Sounds {
public:
    explicit CanberraSounds(dispatch::LogSink& log) : log_(log) {}
    // Null for an unknown name or when the sound system cannot be reached.
    std::unique_ptr<PlayingSound> playLooping(const std::string& name) override;
    // Plays the named sound once; nothing for an unknown name or without a sound system.
    void play(const std::string& name);

private:
    dispatch::LogSink& log_;
};

}  // namespace Orbenvaile::platform
