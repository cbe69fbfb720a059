// Linked into every program of the sanitizer build: the tests and what they start (the program
// itself, helpers), however they are run. Options in the environment still win, flag by flag.
//
// GCC 12's runtime reads some dynamic thread-local blocks (those of the GL driver, loaded at run
// time) as if an old glibc header stood before them, and its leak check then walks a range that is
// not memory and crashes at exit; nothing here leans on what it takes from those blocks.
// Defined by the programs that link FullMallocStacks.cpp.
extern "C" [[gnu::weak]] const bool orbenvaileFullMallocStacks;

extern "C" const char* __asan_default_options() {
    if (&orbenvaileFullMallocStacks != nullptr)
        return "detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0:fast_unwind_on_malloc=0";
    return "detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0";
}

extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
