// Linked into a test program that meets libsecret 0.20 on the paths where it leaks: an unlock the
// keyring refuses and a keyring that does not answer. It leaves a list of its own from inside its
// unlock and store calls, and never frees the body of a D-Bus message it took on that path, which
// GLib's worker thread parsed. Only libsecret speaks D-Bus through GLib in such a program, so the
// message bodies are named for it alone; a list it returns to this program (a search's items) stays
// checked.
extern "C" [[gnu::used]] const char* const orbenvaileProgramLeakSuppressions =
    "leak:secret_service_unlock_sync\n"
    "leak:secret_service_store_sync\n"
    "leak:g_dbus_message_new_from_blob\n";
