// The D-Bus, accessibility and GLib libraries keep their connections and caches until the process
// ends.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:libatspi.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n";
}
