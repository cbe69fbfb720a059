// Linked into a test program whose outside libraries keep memory for the process's life in frames
// without frame pointers (Qt's D-Bus and Wayland layers): every allocation's stack is walked whole,
// slower but far enough to reach the functions the leak suppressions name.
extern "C" [[gnu::used]] const bool orbenvaileFullMallocStacks = true;
