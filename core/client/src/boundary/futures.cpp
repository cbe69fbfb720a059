// The future entries of every result kind. A handle that names no future of the kind is written
// to standard error and otherwise ignored by the entries that have no status to report it in.
#include "orbenvaile/client/boundary/futures.hpp"

#include <cstdio>

namespace B = orbenvaile::client::boundary;

namespace {

template <class T>
std::shared_ptr<B::CoreFuture<T>> peek(std::uint64_t handle, const char* entry) {
    try {
        const std::uint64_t clone = B::clone<B::CoreFuture<T>>(handle);
        return B::take<B::CoreFuture<T>>(clone);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orbenvaile core: %s: %s\n", entry, e.what());
        return nullptr;
    }
}

}  // namespace

#define ORBENVAILE_FUTURE_KIND(kind, type)                                                                            \
    extern "C" void orbenvaile_client_future_poll_##kind(uint64_t future, CoreFutureContinuationCallback callback,  \
                                                         uint64_t continuation) {                                  \
        if (auto f = peek<type>(future, "future_poll_" #kind)) f->poll(callback, continuation);                    \
    }                                                                                                               \
    extern "C" type orbenvaile_client_future_complete_##kind(uint64_t future, CoreCallStatus* status) {             \
        return B::run<type>(status, [&]() -> type {                                                                 \
            const std::uint64_t clone = B::clone<B::CoreFuture<type>>(future);                                       \
            return B::take<B::CoreFuture<type>>(clone)->complete(status);                                           \
        });                                                                                                         \
    }                                                                                                               \
    extern "C" void orbenvaile_client_future_cancel_##kind(uint64_t future) {                                       \
        if (auto f = peek<type>(future, "future_cancel_" #kind)) f->cancel();                                      \
    }                                                                                                               \
    extern "C" void orbenvaile_client_future_free_##kind(uint64_t future) {                                         \
        try {                                                                                                       \
            B::release<B::CoreFuture<type>>(future);                                                                \
        } catch (const std::exception& e) {                                                                         \
            std::fprintf(stderr, "orbenvaile core: future_free_" #kind ": %s\n", e.what());                        \
        }                                                                                                           \
    }

ORBENVAILE_FUTURE_KIND(u8, uint8_t)
ORBENVAILE_FUTURE_KIND(i8, int8_t)
ORBENVAILE_FUTURE_KIND(u16, uint16_t)
ORBENVAILE_FUTURE_KIND(i16, int16_t)
ORBENVAILE_FUTURE_KIND(u32, uint32_t)
ORBENVAILE_FUTURE_KIND(i32, int32_t)
ORBENVAILE_FUTURE_KIND(u64, uint64_t)
ORBENVAILE_FUTURE_KIND(i64, int64_t)
ORBENVAILE_FUTURE_KIND(f32, float)
ORBENVAILE_FUTURE_KIND(f64, double)
ORBENVAILE_FUTURE_KIND(buffer, CoreBuffer)
ORBENVAILE_FUTURE_KIND(void, void)
