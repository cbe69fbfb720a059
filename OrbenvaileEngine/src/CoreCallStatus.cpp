#include "OrbenvaileEngine/CoreCallStatus.hpp"

namespace OrbenvaileEngine {
namespace detail {

void checkCallStatusExceptError(CoreCallStatus& status) {
    switch (status.code) {
        case CORE_CALL_SUCCESS:
        case CORE_CALL_ERROR:
            return;
        case CORE_CALL_UNEXPECTED_ERROR: {
            const CoreBuffer buf = status.errorBuf;
            status.errorBuf = CoreBuffer{0, 0, nullptr};
            throw CoreInternalError::corePanic(StringCodec::lift(buf));
        }
        case CORE_CALL_CANCELLED:
            coreFatalError("Cancellation not supported yet");
        default:
            throw CoreInternalError(CoreInternalError::Case::unexpectedCoreCallStatusCode);
    }
}

}  // namespace detail

void coreCheckCallStatus(CoreCallStatus& status) {
    detail::checkCallStatusExceptError(status);
    if (status.code != CORE_CALL_ERROR) return;
    coreBufferDeallocate(status.errorBuf);
    status.errorBuf = CoreBuffer{0, 0, nullptr};
    throw CoreInternalError(CoreInternalError::Case::unexpectedCoreCallError);
}

}  // namespace OrbenvaileEngine
