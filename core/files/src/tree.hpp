// Walks over folder trees of any depth. A tree that arrived from a peer may be nested deeper than
// a process has descriptors or stack, or than a path can name, so these walks neither recurse nor
// keep a descriptor per level: they go down by name from an open folder and back up through "..",
// checking that they came back to the folder they left.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

namespace orbenvaile::files {

// One entry a walk meets: the open folder it is in, its name there, its metadata (links are not
// followed) and the names from the walk's top down to it, its own included.
struct TreeEntry {
    int parent;
    const std::string& name;
    const struct stat& st;
    const std::vector<std::string>& names;
};

// Returns 0 to go on; anything else ends the walk, which then returns it.
using TreeVisit = std::function<int(const TreeEntry&)>;

// Walks `top` (a name in the open folder `base`) and everything below it, depth first with the
// children in listing order: `enter` sees each entry before its children, `leave` after them.
// Returns 0, what a callback ended the walk with, or the errno of the step that failed.
int walk_tree(int base, const std::string& top, const TreeVisit& enter, const TreeVisit& leave);

// Removes `path` and everything below it. Returns 0 or the errno of the first failure; a missing
// path is no failure.
int remove_tree(const std::string& path);

}  // namespace orbenvaile::files
