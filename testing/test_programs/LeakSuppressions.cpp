// Linked into every test program. Outside libraries that keep memory for the life of the process
// would fail a leak check that runs at exit; their frames name them here, once for all programs.
#include <dlfcn.h>

#include <initializer_list>

extern "C" const char* __lsan_default_suppressions() {
    return
        // The session bus, accessibility and GLib libraries, and Qt's D-Bus and Wayland layers:
        // their connections, caches and read interface descriptions.
        "leak:libdbus-1.so\n"
        "leak:libatspi.so\n"
        "leak:libglib-2.0.so\n"
        "leak:libgobject-2.0.so\n"
        "leak:libQt6DBus.so\n"
        "leak:libQt6WaylandClient.so\n"
        "leak:libwayland-client.so\n"
        // The software GL driver, through GLX on X and EGL on Wayland.
        "leak:libGLX_mesa.so\n"
        "leak:libEGL_mesa.so\n"
        "leak:libgbm.so\n"
        "leak:swrast_dri.so\n"
        "leak:libglapi.so\n"
        // libx265 3.5 keeps copies of its parameter strings and some filter buffers after
        // x265_encoder_close (and after a failed open).
        "leak:libx265.so\n";
}

namespace {

// Qt unloads the GL driver when its application ends, before the leak check; what the driver
// still held would then come from an unknown module that no line above can name. A program with
// Qt's GUI keeps the driver loaded to the end.
struct KeepGlDriverLoaded {
    KeepGlDriverLoaded() {
        void* gui = dlopen("libQt6Gui.so.6", RTLD_LAZY | RTLD_NOLOAD);
        if (!gui) return;
        dlclose(gui);
        for (const char* lib : {"libGLX_mesa.so.0", "libEGL_mesa.so.0", "libgbm.so.1", "libglapi.so.0",
                                "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"}) {
            dlopen(lib, RTLD_LAZY | RTLD_NODELETE);
        }
    }
} keepGlDriverLoaded;

}  // namespace
