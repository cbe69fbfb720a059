// Where the application keeps words of its own for the core's records (the model's close kinds,
// the media module's input), each is mapped here case by case. This file is built with
// -Werror=switch-enum: a case added on either side fails the build until it is mapped.
#pragma once

#include "Orbenvaile/model/Values.hpp"
#include "OrbenvaileEngine/Records.hpp"
#include "OrbenvaileMedia/InputEvent.hpp"

namespace Orbenvaile::live {

CloseKind modelCloseKind(OrbenvaileEngine::CloseKind kind);

OrbenvaileMedia::InputEvent mediaInput(const OrbenvaileEngine::InputEvent& event);
OrbenvaileEngine::InputEvent coreInput(const OrbenvaileMedia::InputEvent& event);

}  // namespace Orbenvaile::live
