// The application's entry point. The engines are not there yet; for now it checks that the
// core answers across its boundary and says what it can do.
#include <cstdio>

#include "orbenvaile_core.h"

int main() {
    const unsigned char probe[] = {'o', 'v'};
    CoreCallStatus status{0, {0, 0, nullptr}};
    CoreBuffer buf = orbenvaile_client_buffer_from_bytes(CoreByteView{2, probe}, &status);
    if (status.code != 0) {
        std::fprintf(stderr, "orbenvaile: the core did not answer\n");
        return 1;
    }
    orbenvaile_client_buffer_free(buf, &status);
    std::puts("orbenvaile: core boundary ready (byte buffers). Hosting and viewing are not built yet.");
    return status.code == 0 ? 0 : 1;
}
