// For tests: the description of the WelkorError a call throws, or "<no error>".
#pragma once

#include <string>

#include "KTWelkorLite/Errors.hpp"

namespace welkortest {

template <typename F>
std::string errorText(F&& f) {
    try {
        f();
    } catch (const KTWelkorLite::WelkorError& error) {
        return error.errorDescription();
    }
    return "<no error>";
}

}  // namespace welkortest
