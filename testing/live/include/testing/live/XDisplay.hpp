// An Xvfb display for a Qt test in this process: started, and named in DISPLAY with the xcb
// platform, before the test makes its application object.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "testing/media/Xvfb.hpp"

namespace OrbenvaileLiveTesting {

// None (with `why`) when Xvfb is missing or does not come up.
inline std::unique_ptr<OrbenvaileMediaTesting::Xvfb> startXDisplay(int width, int height, std::string& why) {
    auto x = OrbenvaileMediaTesting::Xvfb::start(width, height, why);
    if (!x) return nullptr;
    ::setenv("DISPLAY", x->display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    return x;
}

// argc and argv for an application object made in a test.
struct TestArgs {
    int argc = 1;
    char name[16] = "orbenvaile-test";
    char* argv[2] = {name, nullptr};
};

}  // namespace OrbenvaileLiveTesting
