// Linked into every test program. Outside libraries that keep memory for the life of the process
// would fail a leak check that runs at exit; the functions that make it are named here, once for
// all programs (a whole library only for a driver loaded at run time). Outside libraries are built
// without frame pointers, so a program that meets the functions below records whole stacks
// (FullMallocStacks.cpp), or their names would not be seen.
#include <dlfcn.h>
#include <link.h>

#include <initializer_list>
#include <string>

// A program that meets an outside library's leaks of its own names their functions here
// (LibsecretLeaks.cpp).
extern "C" [[gnu::weak]] const char* const orbenvaileProgramLeakSuppressions;

namespace {

constexpr const char* everyProgramsSuppressions =
        // Qt's D-Bus layer keeps every interface description it has read, for the process's life.
        "leak:QDBusMetaObject::createMetaObject\n"
        // Qt's Wayland platform keeps the compositor's globals and the seat's devices it bound
        // until the process ends, a window's activation token the compositor never answered, and
        // now and then the surface of a window it has taken down (the window itself is freed).
        "leak:QtWaylandClient::QWaylandDisplay::QWaylandDisplay\n"
        "leak:QtWaylandClient::QWaylandDisplay::registry_global\n"
        "leak:QtWaylandClient::QWaylandInputDevice::seat_capabilities\n"
        "leak:QtWaylandClient::QWaylandXdgSurface::requestActivate\n"
        "leak:QtWaylandClient::QWaylandXdgActivationV1::requestXdgActivationToken\n"
        "leak:QtWaylandClient::QWaylandWindow::initializeWlSurface\n"
        // Qt's X platform keeps a record of each pointer device the server announces a change of
        // (XWayland does) to the end of the process.
        "leak:QXcbConnection::xi2SetupSlavePointerDevice\n"
        // The software GL driver, through GLX on X and EGL on Wayland.
        "leak:libGLX_mesa.so\n"
        "leak:libEGL_mesa.so\n"
        "leak:libgbm.so\n"
        "leak:swrast_dri.so\n"
        "leak:libglapi.so\n"
        // libx265 3.5 keeps copies of its parameter strings and some filter buffers after
        // x265_encoder_close (and after a failed open).
        "leak:libx265.so\n";

}  // namespace

extern "C" const char* __lsan_default_suppressions() {
    if (&orbenvaileProgramLeakSuppressions == nullptr) return everyProgramsSuppressions;
    static const std::string both = std::string(everyProgramsSuppressions) + orbenvaileProgramLeakSuppressions;
    return both.c_str();
}

namespace {

// Qt unloads the GL driver when its application ends, before the leak check; what the driver
// still held would then come from an unknown module that no line above can name. A program with
// Qt's GUI keeps the driver loaded to the end. The driver modules lie in the dri folder beside
// the driver's own libraries, as the driver's loader looks for them.
struct KeepGlDriverLoaded {
    KeepGlDriverLoaded() {
        void* gui = dlopen("libQt6Gui.so.6", RTLD_LAZY | RTLD_NOLOAD);
        if (!gui) return;
        dlclose(gui);
        for (const char* lib : {"libGLX_mesa.so.0", "libEGL_mesa.so.0", "libgbm.so.1"})
            dlopen(lib, RTLD_LAZY | RTLD_NODELETE);
        void* glapi = dlopen("libglapi.so.0", RTLD_LAZY | RTLD_NODELETE);
        link_map* map = nullptr;
        if (!glapi || dlinfo(glapi, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return;
        std::string dir = map->l_name;
        const auto slash = dir.find_last_of('/');
        if (slash == std::string::npos) return;
        dir.erase(slash + 1);
        dlopen((dir + "dri/swrast_dri.so").c_str(), RTLD_LAZY | RTLD_NODELETE);
    }
} keepGlDriverLoaded;

#if defined(__SANITIZE_ADDRESS__)
// GLib before 2.76 hands small blocks (GVariants among them) out of slabs of its own, where a block
// never freed is no leak the check can see. It settles that at its start: this runs before any
// library starts, in every program that loads GLib.
extern "C" [[gnu::weak]] void g_slice_set_config(int option, long long value);
void glibBlocksFromMalloc(int, char**, char**) {
    constexpr int alwaysMalloc = 1;  // G_SLICE_CONFIG_ALWAYS_MALLOC
    if (g_slice_set_config) g_slice_set_config(alwaysMalloc, 1);
}
[[gnu::used, gnu::section(".preinit_array")]] void (*const glibBlocksFromMallocAtStart)(int, char**,
                                                                                      char**) = glibBlocksFromMalloc;
#endif

}  // namespace
