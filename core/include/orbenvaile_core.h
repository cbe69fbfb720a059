/* The core interface: the one C header that the core and the application side both include.
 * Nothing but these entries crosses: no exception, no object layout, no allocator. */
#ifndef ORBENVAILE_CORE_H
#define ORBENVAILE_CORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes allocated and released by the core only; whoever receives one releases it once.
 * `data` is null only when `capacity` and `len` are both 0. */
typedef struct CoreBuffer {
    uint64_t capacity;
    uint64_t len;
    uint8_t *data;
} CoreBuffer;

/* Bytes that stay the caller's; the core copies them. `data` is null only when `len` is 0. */
typedef struct CoreByteView {
    int32_t len;
    const uint8_t *data;
} CoreByteView;

/* Outcome of every crossing. The caller zeroes it before the call; the core writes it only on
 * failure. 0 success, 1 the declared error (encoded in errorBuf), 2 unexpected failure (errorBuf
 * holds the message as bare UTF-8), 3 cancelled. */
typedef struct CoreCallStatus {
    int8_t code;
    CoreBuffer errorBuf;
} CoreCallStatus;

enum {
    CORE_CALL_SUCCESS = 0,
    CORE_CALL_ERROR = 1,
    CORE_CALL_UNEXPECTED_ERROR = 2,
    CORE_CALL_CANCELLED = 3,
};

/* A new buffer holding a copy of `bytes`. */
CoreBuffer orbenvaile_client_buffer_from_bytes(CoreByteView bytes, CoreCallStatus *status);

/* Releases `buf`; a buffer with capacity 0 holds no storage. */
void orbenvaile_client_buffer_free(CoreBuffer buf, CoreCallStatus *status);

/* A buffer of `size` zero bytes with `len` and `capacity` both `size`. */
CoreBuffer orbenvaile_client_buffer_alloc(uint64_t size, CoreCallStatus *status);

/* The same bytes with room for `len + additional`. The argument is consumed on success; on
 * failure the result is all zero and the argument is left as it was. */
CoreBuffer orbenvaile_client_buffer_reserve(CoreBuffer buf, uint64_t additional, CoreCallStatus *status);

#ifdef __cplusplus
}
#endif

/* Every item's entry, the callback tables and the checksums, generated from the declaration. */
#include "orbenvaile_core_entries.h"

#endif
