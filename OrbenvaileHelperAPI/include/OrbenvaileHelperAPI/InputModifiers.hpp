// The modifier flag bits of remote input at the host. They are the viewer's bits (a peer sends
// them unchanged), so the host takes the media module's one declaration of them.
#pragma once

#include "OrbenvaileMedia/InputEvent.hpp"

namespace OrbenvaileHelperAPI::InputModifiers {

using OrbenvaileMedia::InputModifiers::all;
using OrbenvaileMedia::InputModifiers::capsLock;
using OrbenvaileMedia::InputModifiers::command;
using OrbenvaileMedia::InputModifiers::control;
using OrbenvaileMedia::InputModifiers::function;
using OrbenvaileMedia::InputModifiers::option;
using OrbenvaileMedia::InputModifiers::shift;

// The flag of a modifier key's virtual key code (54 to 63); none for any other key.
inline std::optional<std::uint64_t> flag(std::uint16_t keyCode) { return OrbenvaileMedia::InputModifiers::flag(keyCode); }

}  // namespace OrbenvaileHelperAPI::InputModifiers
