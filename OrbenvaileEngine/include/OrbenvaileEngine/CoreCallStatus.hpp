// What the application side does with the status of every call into the core.
#pragma once

#include "OrbenvaileEngine/Codec.hpp"
#include "orbenvaile_core.h"

namespace OrbenvaileEngine {

// A fresh status to pass to a call: code 0 and an all-zero error buffer.
inline CoreCallStatus coreCallStatus() { return CoreCallStatus{CORE_CALL_SUCCESS, {0, 0, nullptr}}; }

namespace detail {
// Code 2 throws corePanic, code 3 stops the process, a code outside 0 to 3 throws
// unexpectedCoreCallStatusCode; codes 0 and 1 return.
void checkCallStatusExceptError(CoreCallStatus& status);
}  // namespace detail

// For a call that declares no error: code 1 frees the error buffer and throws unexpectedCoreCallError.
void coreCheckCallStatus(CoreCallStatus& status);

// For a call that declares the error E: code 1 lifts E from the error buffer (which frees it) and
// throws it; if the error cannot be read, the CoreInternalError of that failure is thrown instead.
template <class E>
void coreCheckCallStatus(CoreCallStatus& status) {
    detail::checkCallStatusExceptError(status);
    if (status.code != CORE_CALL_ERROR) return;
    const CoreBuffer buf = status.errorBuf;
    status.errorBuf = CoreBuffer{0, 0, nullptr};
    throw Codec<E>::lift(buf);
}

}  // namespace OrbenvaileEngine
