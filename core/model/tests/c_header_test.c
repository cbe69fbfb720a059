/* The boundary header compiles as plain C and its entries link with C linkage. */
#include "orbenvaile_core.h"

#include <stddef.h>
#include <stdio.h>

int main(void) {
    CoreCallStatus status = {0, {0, 0, NULL}};
    const uint8_t bytes[3] = {1, 2, 3};
    CoreByteView view = {3, bytes};
    CoreBuffer buf = orbenvaile_client_buffer_from_bytes(view, &status);
    if (status.code != 0 || buf.len != 3 || buf.data[2] != 3) {
        fprintf(stderr, "from_bytes failed\n");
        return 1;
    }
    orbenvaile_client_buffer_free(buf, &status);
    if (status.code != 0) return 1;
    /* The field order is part of the calling convention. */
    if (offsetof(CoreBuffer, capacity) != 0 || offsetof(CoreBuffer, len) != 8 || offsetof(CoreBuffer, data) != 16) return 1;
    if (offsetof(CoreCallStatus, errorBuf) != 8 || offsetof(CoreByteView, data) != 8) return 1;
    return 0;
}
