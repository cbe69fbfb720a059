// Linked into a test program whose outside libraries leave GLib blocks unfreed on paths the tests
// take (libsecret 0.20, as an unlock is refused or no keyring answers): GLib keeps handing them out
// of its own slabs there, where the leak check does not see them.
extern "C" [[gnu::used]] const bool orbenvaileGLibKeepsItsBlocks = true;
