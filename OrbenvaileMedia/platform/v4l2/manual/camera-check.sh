#!/usr/bin/env bash
# Manual camera check (CI has no camera): builds and runs the camera check against the default
# camera, or the camera id given. Expect about 120 frames in 5 s with keyframes at 1, 49, 97 and
# two PPM pictures in the current folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/../../../.." && pwd)"
build="$root/build/manual"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBENVAILE_TESTS=OFF >/dev/null
cmake --build "$build" --target orbenvaile-camera-check
"$build/OrbenvaileMedia/platform/v4l2/orbenvaile-camera-check" "$@"
