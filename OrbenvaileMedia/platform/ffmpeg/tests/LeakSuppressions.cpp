// libx265 3.5 keeps copies of its parameter strings and some filter buffers after
// x265_encoder_close (and after a failed open); the leak is inside the library, a few kilobytes
// per encoder, and would fail every test that opens one.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
