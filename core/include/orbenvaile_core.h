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

/* Awaited operations. The entry of one returns a future handle at once; the caller polls it with
 * a continuation, which the core calls exactly once per poll (inside the poll when the answer is
 * known, else later from the core thread that wakes it) with 0 when the result is ready and any
 * other value when it must poll again; then completes it once and frees it once. A second
 * completion, or the completion of a cancelled future, reports status 3. */
typedef void (*CoreFutureContinuationCallback)(uint64_t continuation, int8_t poll_result);

#define ORBENVAILE_CORE_FUTURE_ENTRIES(kind, type)                                                        \
    void orbenvaile_client_future_poll_##kind(uint64_t future, CoreFutureContinuationCallback callback, \
                                              uint64_t continuation);                                  \
    type orbenvaile_client_future_complete_##kind(uint64_t future, CoreCallStatus *status);             \
    void orbenvaile_client_future_cancel_##kind(uint64_t future);                                       \
    void orbenvaile_client_future_free_##kind(uint64_t future);

ORBENVAILE_CORE_FUTURE_ENTRIES(u8, uint8_t)
ORBENVAILE_CORE_FUTURE_ENTRIES(i8, int8_t)
ORBENVAILE_CORE_FUTURE_ENTRIES(u16, uint16_t)
ORBENVAILE_CORE_FUTURE_ENTRIES(i16, int16_t)
ORBENVAILE_CORE_FUTURE_ENTRIES(u32, uint32_t)
ORBENVAILE_CORE_FUTURE_ENTRIES(i32, int32_t)
ORBENVAILE_CORE_FUTURE_ENTRIES(u64, uint64_t)
ORBENVAILE_CORE_FUTURE_ENTRIES(i64, int64_t)
ORBENVAILE_CORE_FUTURE_ENTRIES(f32, float)
ORBENVAILE_CORE_FUTURE_ENTRIES(f64, double)
ORBENVAILE_CORE_FUTURE_ENTRIES(buffer, CoreBuffer)
ORBENVAILE_CORE_FUTURE_ENTRIES(void, void)

#ifdef __cplusplus
}
#endif

/* Every item's entry, the callback tables and the checksums, generated from the declaration. */
#include "orbenvaile_core_entries.h"

#endif
