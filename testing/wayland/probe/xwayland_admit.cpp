// Lets root into an XWayland display, as `xhost +si:localuser:root` would. XWayland admits only the
// user it runs as, so the seat runs this as that user.
#include <X11/Xlib.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    Display* x = XOpenDisplay(argv[1]);
    if (!x) return 1;
    char type[] = "localuser", user[] = "root";
    XServerInterpretedAddress address{sizeof type - 1, sizeof user - 1, type, user};
    XHostAddress host{FamilyServerInterpreted, sizeof address, reinterpret_cast<char*>(&address)};
    XAddHost(x, &host);
    XSync(x, False);
    XCloseDisplay(x);
    return 0;
}
