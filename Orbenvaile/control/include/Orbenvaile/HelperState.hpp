// The state of the in-process control service as the application shows it.
#pragma once

namespace Orbenvaile {

// It cannot post input events yet (XTest does not work on the display), or it can.
enum class HelperState { needsPermission, ready };

}  // namespace Orbenvaile
