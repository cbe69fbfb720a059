// The session bus library keeps memory for the life of the process once Qt Widgets have talked to it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
