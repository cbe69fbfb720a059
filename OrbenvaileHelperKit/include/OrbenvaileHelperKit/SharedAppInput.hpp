// What a viewer that may use only one application is refused. Key codes and modifier bits are
// the peer's.
#pragma once

#include <cstdint>

#include "OrbenvaileHelperAPI/HelperInputEvent.hpp"

namespace OrbenvaileHelperKit::SharedAppInput {

enum class Pointer { goes, refused, letGoOnTheApp };

// Key presses that leave the application or drive the desktop itself.
bool refuses(std::uint16_t keyCode, std::uint64_t modifiers);
Pointer pointer(OrbenvaileHelperAPI::HelperInputEvent::PointerPhase phase, bool held, bool onTheApp);

}  // namespace OrbenvaileHelperKit::SharedAppInput
