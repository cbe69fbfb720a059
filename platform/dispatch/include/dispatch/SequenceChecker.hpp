// Says, in code, which executor a class's public entry points run on, and checks it in debug
// builds: a call from the wrong thread stops the program with where it came from.
#pragma once

#include <source_location>

#include "dispatch/Executor.hpp"

namespace dispatch {

class SequenceChecker {
public:
    explicit SequenceChecker(const Executor& executor) : executor_(&executor) {}

    void check(std::source_location where = std::source_location::current()) const {
#ifndef NDEBUG
        if (!executor_->isCurrent()) wrongSequence(*executor_, where);
#else
        (void)where;
#endif
    }

private:
    [[noreturn]] static void wrongSequence(const Executor& executor, const std::source_location& where);
    const Executor* executor_;
};

}  // namespace dispatch
