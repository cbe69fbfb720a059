#include "tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

namespace orbenvaile::files {

namespace {

struct Descriptor {
    int fd = -1;
    explicit Descriptor(int f = -1) : fd(f) {}
    Descriptor(Descriptor&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Descriptor& operator=(Descriptor&& o) noexcept {
        if (this != &o) {
            if (fd >= 0) ::close(fd);
            fd = std::exchange(o.fd, -1);
        }
        return *this;
    }
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// The names in the open folder `dir`, read through a description of its own so that the folder's
// descriptor keeps no reading position.
int list(int dir, std::vector<std::string>& out) {
    const int own = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return errno;
    DIR* d = ::fdopendir(own);
    if (!d) {
        const int e = errno;
        ::close(own);
        return e;
    }
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.emplace_back(e->d_name);
        errno = 0;
    }
    const int e = errno;
    ::closedir(d);
    return e;
}

bool same(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

int walk_tree(int base, const std::string& top, const TreeVisit& enter, const TreeVisit& leave) {
    struct Frame {
        std::string name;
        struct stat st;
        std::vector<std::string> children;
        std::size_t next = 0;
    };
    std::vector<std::string> names{top};
    struct stat st {};
    if (::fstatat(base, top.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (const int r = enter({base, top, st, names})) return r;
    if (!S_ISDIR(st.st_mode)) return leave({base, top, st, names});

    // Opens the folder `name` in `dir` that `seen` describes, and lists it onto a new frame.
    std::vector<Frame> frames;
    const auto open_folder = [&frames](int dir, const std::string& name, const struct stat& seen, Descriptor& out) {
        Descriptor opened(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (opened.fd < 0) return errno;
        Frame frame{name, {}, {}, 0};
        if (::fstat(opened.fd, &frame.st) != 0) return errno;
        if (!same(frame.st, seen)) return ESTALE;
        if (const int e = list(opened.fd, frame.children)) return e;
        frames.push_back(std::move(frame));
        out = std::move(opened);
        return 0;
    };
    Descriptor cur;
    if (const int e = open_folder(base, top, st, cur)) return e;
    while (!frames.empty()) {
        Frame& f = frames.back();
        if (f.next < f.children.size()) {
            const std::string child = std::move(f.children[f.next++]);
            if (::fstatat(cur.fd, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
            names.push_back(child);
            if (const int r = enter({cur.fd, child, st, names})) return r;
            if (S_ISDIR(st.st_mode)) {
                if (const int e = open_folder(cur.fd, child, st, cur)) return e;
                continue;
            }
            if (const int r = leave({cur.fd, child, st, names})) return r;
            names.pop_back();
            continue;
        }
        // This folder is done: back up to the one the walk came from, and nowhere else.
        Descriptor up(frames.size() == 1 ? ::fcntl(base, F_DUPFD_CLOEXEC, 0)
                                         : ::openat(cur.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (up.fd < 0) return errno;
        if (frames.size() > 1) {
            struct stat up_st {};
            if (::fstat(up.fd, &up_st) != 0) return errno;
            if (!same(up_st, frames[frames.size() - 2].st)) return ESTALE;
        }
        const std::string name = std::move(f.name);
        const struct stat self = f.st;
        frames.pop_back();
        cur = std::move(up);
        if (const int r = leave({cur.fd, name, self, names})) return r;
        names.pop_back();
    }
    return 0;
}

int remove_tree(const std::string& path) {
    const std::filesystem::path p(path);
    const std::filesystem::path parent = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
    Descriptor base(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (base.fd < 0) return errno == ENOENT ? 0 : errno;
    const std::string top = p.filename().string();
    struct stat st {};
    if (::fstatat(base.fd, top.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
    return walk_tree(
        base.fd, top, [](const TreeEntry&) { return 0; },
        [](const TreeEntry& e) {
            if (::unlinkat(e.parent, e.name.c_str(), S_ISDIR(e.st.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
                return errno;
            return 0;
        });
}

}  // namespace orbenvaile::files
