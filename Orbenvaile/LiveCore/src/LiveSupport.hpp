// Small helpers of the live core's own sources.
#pragma once

#include <string>
#include <variant>

#include "OrbenvaileEngine/Records.hpp"

namespace Orbenvaile::live {

// One visitor out of several lambdas.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// The reason an engine error carries ("malformed data" for the one case without).
inline std::string engineReason(const OrbenvaileEngine::EngineError& error) {
    return std::visit(
        [](const auto& e) -> std::string {
            if constexpr (requires { e.reason; }) {
                return e.reason;
            } else {
                return "malformed data";
            }
        },
        error.value);
}

}  // namespace Orbenvaile::live
