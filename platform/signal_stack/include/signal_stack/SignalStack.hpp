// Signal handlers run on the stack of the thread that faulted unless the thread has an alternate
// stack; a thread that overflowed its own stack then dies without its crash record. Every thread
// the program starts calls ensureForThisThread() first.
#pragma once

#include <cstddef>

namespace signal_stack {

// The size of the stacks made here.
inline constexpr std::size_t stackBytes = 128 * 1024;

// Gives the calling thread an alternate signal stack for the rest of its life (freed when the
// thread ends), unless it already has one: the sanitizers give their threads one of their own.
// False when none could be made; the thread then runs as before.
bool ensureForThisThread();

}  // namespace signal_stack
