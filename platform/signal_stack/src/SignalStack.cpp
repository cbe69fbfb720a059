#include "signal_stack/SignalStack.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace signal_stack {

namespace {

// The stack made for this thread, with a guard page below it so that a handler overflowing it
// faults instead of writing over other memory.
struct Held {
    void* mapping = nullptr;
    std::size_t mapped = 0;

    ~Held() {
        if (!mapping) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(mapping, mapped);
    }
};

thread_local Held held;

}  // namespace

bool ensureForThisThread() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0) return false;
    if ((current.ss_flags & SS_DISABLE) == 0) return true;

    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t mapped = stackBytes + page;
    void* mapping = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) return false;
    ::mprotect(mapping, page, PROT_NONE);

    stack_t stack{};
    stack.ss_sp = static_cast<char*>(mapping) + page;
    stack.ss_size = stackBytes;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(mapping, mapped);
        return false;
    }
    held.mapping = mapping;
    held.mapped = mapped;
    return true;
}

}  // namespace signal_stack
