// What a cover window of the curtain shows, drawn from the curtain's model. The application's
// view does it with its toolkit; without one the covers stay black.
#pragma once

#include <cstdint>

#include "Orbenvaile/CurtainModel.hpp"
#include "Orbenvaile/control/CoverWindows.hpp"

namespace Orbenvaile {

class CurtainDrawing {
public:
    virtual ~CurtainDrawing() = default;
    // The picture of `model` for a cover of `width` x `height` pixels, its clock at `wallMs`
    // (milliseconds since the Unix epoch). On the main executor.
    virtual control::CoverPicture draw(const CurtainModel& model, std::int64_t wallMs, int width, int height) = 0;
};

}  // namespace Orbenvaile
