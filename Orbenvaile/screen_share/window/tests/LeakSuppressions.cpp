// Outside libraries that keep memory for the life of the process: the session bus library once Qt
// Widgets have talked to it, and the software GL driver behind a viewer's canvas. The driver is
// kept loaded so its frames can be named in a leak report after Qt lets go of it.
#include <dlfcn.h>

#include <initializer_list>

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:libGLX_mesa.so\nleak:swrast_dri.so\nleak:libglapi.so\n";
}

namespace {

struct KeepDriverLoaded {
    KeepDriverLoaded() {
        for (const char* lib : {"libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "libglapi.so.0"}) {
            dlopen(lib, RTLD_LAZY | RTLD_NODELETE);
        }
    }
} keepDriverLoaded;

}  // namespace
