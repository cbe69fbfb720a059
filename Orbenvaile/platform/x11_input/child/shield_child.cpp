// Raises the input shield on $DISPLAY, says "up" on standard output and waits to be killed.
#include <unistd.h>

#include <cstdio>

#include "Orbenvaile/platform/x11_input/X11Input.hpp"

int main() {
    Orbenvaile::x11::X11InputShield shield;
    if (!shield.raise({})) {
        std::puts("refused");
        return 1;
    }
    std::puts("up");
    std::fflush(stdout);
    for (;;) pause();
}
