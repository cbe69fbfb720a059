#include "dispatch/SequenceChecker.hpp"

#include <cstdio>
#include <cstdlib>

namespace dispatch {

void SequenceChecker::wrongSequence(const Executor& executor, const std::source_location& where) {
    const std::string& running = currentQueueLabel();
    std::fprintf(stderr, "%s:%u: %s runs on %s, called from %s\n", where.file_name(),
                 static_cast<unsigned>(where.line()), where.function_name(), executor.name().label.c_str(),
                 running.empty() ? "a thread of no executor" : running.c_str());
    std::abort();
}

}  // namespace dispatch
