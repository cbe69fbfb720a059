// A part the program runs without when it cannot be made: the reason goes to the log.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "dispatch/Log.hpp"

namespace Orbenvaile::app {

template <class T, class... A>
std::unique_ptr<T> tryMake(dispatch::LogSink& log, const char* what, A&&... args) {
    try {
        return std::make_unique<T>(std::forward<A>(args)...);
    } catch (const std::exception& e) {
        log.write(dispatch::LogLevel::info, "app", std::string(what) + ": " + e.what());
        return nullptr;
    }
}

}  // namespace Orbenvaile::app
