// Whether the curtain goes up again after the application restarts.
#pragma once

namespace OrbenvaileHelperKit::CurtainRestore {

// Only when it was up and a curtain password exists that can take it down.
constexpr bool raisesAgain(bool wasUp, bool passwordSet) { return wasUp && passwordSet; }

}  // namespace OrbenvaileHelperKit::CurtainRestore
