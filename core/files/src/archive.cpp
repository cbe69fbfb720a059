#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <system_error>

#include "orbenvaile/files/files.hpp"
#include "tree.hpp"

namespace orbenvaile::files {

namespace fs = std::filesystem;

namespace {

std::string error_text(int code) { return std::system_category().message(code); }

bool valid_utf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

// A name's pieces with empty and "." pieces dropped.
std::vector<std::string> pieces(const std::string& name) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= name.size()) {
        auto slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        std::string piece = name.substr(start, slash - start);
        if (!piece.empty() && piece != ".") out.push_back(std::move(piece));
        start = slash + 1;
    }
    return out;
}

std::string join(const std::vector<std::string>& p, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += (i ? "/" : "") + p[i];
    return out;
}

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const std::uint8_t* p) { return u16(p) | (static_cast<std::uint32_t>(u16(p + 2)) << 16); }
std::uint64_t u64(const std::uint8_t* p) { return u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32); }

struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (fd >= 0) ::close(fd);
        fd = std::exchange(o.fd, -1);
        return *this;
    }
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

bool read_at(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t n) {
    while (n > 0) {
        const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got, offset += static_cast<std::uint64_t>(got), n -= static_cast<std::size_t>(got);
    }
    return true;
}

const char* system_temp() {
    if (const char* t = std::getenv("TMPDIR")) return t;
    return "/tmp";
}

// ---- Writing ----

Result<bool, std::string> zip_folder(zip_t* za, const fs::path& path, std::string prefix) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return Err(error_text(errno));
    const auto dos_time = [&](zip_int64_t idx) {
        zip_file_set_dostime(za, static_cast<zip_uint64_t>(idx), 0, (1 << 5) | 1, 0);
    };
    const auto attrs = [&](zip_int64_t idx, std::uint32_t type) {
        zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                         (type | (st.st_mode & 0777)) << 16);
        dos_time(idx);
    };
    const auto zip_error = [&] { return Err(std::string(zip_strerror(za))); };
    // Adds `src` (which the archive then owns) as the entry named by the prefix.
    const auto add_entry = [&](zip_source_t* src, zip_int32_t method, std::uint32_t type) {
        if (!src) return false;
        const zip_int64_t idx = zip_file_add(za, prefix.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (idx < 0) {
            zip_source_free(src);
            return false;
        }
        zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), method, 0);
        attrs(idx, type);
        return true;
    };
    if (S_ISDIR(st.st_mode)) {
        const std::string dir_name = prefix.ends_with('/') || prefix.ends_with('\\') ? prefix : prefix + "/";
        const zip_int64_t idx = zip_dir_add(za, dir_name.c_str(), ZIP_FL_ENC_UTF_8);
        if (idx < 0) return zip_error();
        attrs(idx, 0040000);
        std::vector<std::string> children;
        std::error_code ec;
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            children.push_back(it->path().filename().string());
        if (ec) return Err(ec.message());
        std::sort(children.begin(), children.end());
        for (const auto& child : children) {
            if (!valid_utf8(child)) return Err(std::string("a name in the folder is not UTF-8"));
            auto done = zip_folder(za, path / child, dir_name + child);
            if (!done) return done;
        }
    } else if (S_ISREG(st.st_mode)) {
        if (!add_entry(zip_source_file(za, path.c_str(), 0, -1), ZIP_CM_DEFLATE, 0100000)) return zip_error();
    } else if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        const std::string target = fs::read_symlink(path, ec).string();
        if (ec) return Err(ec.message());
        if (!valid_utf8(target)) return Err(std::string("a link's destination is not UTF-8"));
        auto* copy = static_cast<char*>(std::malloc(target.size() + 1));
        std::memcpy(copy, target.data(), target.size());
        zip_source_t* src = zip_source_buffer(za, copy, target.size(), 1);
        if (!src) std::free(copy);
        if (!add_entry(src, ZIP_CM_STORE, 0120000)) return zip_error();
    }
    return true;
}

}  // namespace

std::string UnpackError::text() const {
    switch (kind) {
        case UnpackErrorKind::Unreadable: return "the archive of the folder cannot be read";
        case UnpackErrorKind::PathLeaves: return "the archive holds a path that leaves the folder";
        case UnpackErrorKind::LinkOutside: return "the folder holds a link that points outside it";
        case UnpackErrorKind::TooBig: return "the folder would not fit on the host";
        case UnpackErrorKind::Io: return io_text;
    }
    return io_text;
}

Result<std::string, std::string> make_folder_archive(const std::string& folder) {
    const fs::path path(folder);
    std::string name = path.filename().string();
    if (name.empty() || name == "." || name == ".." || !valid_utf8(name))
        return Err(std::string("the folder has no name"));
    const fs::path temp = fs::path(system_temp()) / ("orbenvaile-" + random_hex_id());
    std::error_code ec;
    fs::create_directories(temp.parent_path(), ec);
    // Private: the archive holds the user's files.
    if (::mkdir(temp.c_str(), 0700) != 0) return Err(error_text(errno));
    const auto fail = [&](std::string text) -> Result<std::string, std::string> {
        std::error_code ignored;
        fs::remove_all(temp, ignored);
        return Err(std::move(text));
    };
    const fs::path archive = temp / (name + ".zip");
    int zerr = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_EXCL, &zerr);
    if (!za) {
        zip_error_t e;
        zip_error_init_with_code(&e, zerr);
        std::string text = zip_error_strerror(&e);
        zip_error_fini(&e);
        return fail(text);
    }
    auto packed = zip_folder(za, path, name);
    if (!packed) {
        zip_discard(za);
        return fail(packed.error());
    }
    if (zip_close(za) != 0) {
        std::string text = zip_strerror(za);
        zip_discard(za);
        return fail(text);
    }
    ::chmod(archive.c_str(), 0600);
    return archive.string();
}

void discard_folder_archive(const std::string& archive_path) {
    std::error_code ignored;
    fs::remove_all(fs::path(archive_path).parent_path(), ignored);
}

Result<std::vector<ArchiveEntry>, UnpackError> read_central_directory(const std::string& archive) {
    const UnpackError bad{UnpackErrorKind::Unreadable, {}};
    Fd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0) return Err(bad);
    const std::uint64_t file_size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, 65'577);
    std::vector<std::uint8_t> tail(tail_size);
    if (tail_size < 22 || !read_at(fd.fd, file_size - tail_size, tail.data(), tail.size())) return Err(bad);
    std::optional<std::size_t> eocd;
    for (std::size_t i = tail_size - 22 + 1; i-- > 0;)
        if (u32(&tail[i]) == 0x06054b50) {
            eocd = i;
            break;
        }
    if (!eocd) return Err(bad);
    std::uint64_t count = u16(&tail[*eocd + 10]), dir_size = u32(&tail[*eocd + 12]),
                  dir_offset = u32(&tail[*eocd + 16]);
    // These values only mark ZIP64 when its locator is there: 65,535 entries fit the plain record
    // as they are, and writers put them there without ZIP64 records.
    const bool zip64_locator = *eocd >= 20 && u32(&tail[*eocd - 20]) == 0x07064b50;
    if ((count == 0xFFFF || dir_size == 0xFFFFFFFF || dir_offset == 0xFFFFFFFF) && zip64_locator) {
        const std::uint64_t at = u64(&tail[*eocd - 20 + 8]);
        std::uint8_t rec[56];
        if (at > file_size || file_size - at < 56 || !read_at(fd.fd, at, rec, 56) || u32(rec) != 0x06064b50)
            return Err(bad);
        count = u64(rec + 32), dir_size = u64(rec + 40), dir_offset = u64(rec + 48);
    }
    if (dir_offset > file_size || dir_size > file_size - dir_offset || count > dir_size / 46 + 1) return Err(bad);
    std::vector<std::uint8_t> dir(dir_size);
    if (!read_at(fd.fd, dir_offset, dir.data(), dir.size())) return Err(bad);
    std::vector<ArchiveEntry> entries;
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (dir.size() - at < 46 || u32(&dir[at]) != 0x02014b50) return Err(bad);
        const std::size_t n = u16(&dir[at + 28]), m = u16(&dir[at + 30]), k = u16(&dir[at + 32]);
        const std::uint32_t external = u32(&dir[at + 38]);
        if (dir.size() - at - 46 < n + m + k) return Err(bad);
        std::string name(reinterpret_cast<const char*>(&dir[at + 46]), n);
        if (!valid_utf8(name)) return Err(bad);
        // A NUL or a control character would make the name mean something else to the system.
        if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
            return Err(bad);
        entries.push_back(ArchiveEntry{std::move(name), (external >> 28) == 0xA});
        at += 46 + n + m + k;
    }
    return entries;
}

namespace {

using Unpack = Result<bool, UnpackError>;
UnpackError io_error(int code) { return UnpackError{UnpackErrorKind::Io, error_text(code)}; }
UnpackError kind(UnpackErrorKind k) { return UnpackError{k, {}}; }

// Opens (making it when missing) the folder `p[0..count)` below `root`, never following a link.
Result<Fd, UnpackError> open_dirs(int root, const std::vector<std::string>& p, std::size_t count) {
    Fd cur(::dup(root));
    if (cur.fd < 0) return Err(io_error(errno));
    for (std::size_t i = 0; i < count; ++i) {
        if (::mkdirat(cur.fd, p[i].c_str(), 0777) != 0 && errno != EEXIST) return Err(io_error(errno));
        Fd next(::openat(cur.fd, p[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.fd < 0) {
            struct stat st {};
            if (::fstatat(cur.fd, p[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                return Err(kind(UnpackErrorKind::LinkOutside));
            return Err(io_error(errno));
        }
        cur = std::move(next);
    }
    return cur;
}

// Whether a link at the end of `names` (the top folder's name first) stays inside the top folder.
bool link_stays_inside(const std::string& target, const std::vector<std::string>& names) {
    if (!valid_utf8(target) || target.starts_with('/')) return false;
    std::size_t depth = names.size() - 1;
    bool after_name = false;
    std::size_t start = 0;
    while (start <= target.size()) {
        auto slash = target.find('/', start);
        if (slash == std::string::npos) slash = target.size();
        const std::string piece = target.substr(start, slash - start);
        start = slash + 1;
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") {
            if (depth < 2 || after_name) return false;
            --depth;
        } else {
            after_name = true;
        }
    }
    return true;
}

Unpack check_links(int parent, const std::string& top) {
    bool outside = false;
    const int r = walk_tree(
        parent, top,
        [&outside](const TreeEntry& e) {
            if (!S_ISLNK(e.st.st_mode)) return 0;
            std::string target(kLongestLink + 1, '\0');
            const ssize_t n = ::readlinkat(e.parent, e.name.c_str(), target.data(), target.size());
            if (n < 0) return errno;
            target.resize(static_cast<std::size_t>(n));
            if (link_stays_inside(target, e.names)) return 0;
            outside = true;
            return -1;
        },
        [](const TreeEntry&) { return 0; });
    if (outside) return Err(kind(UnpackErrorKind::LinkOutside));
    if (r != 0) return Err(io_error(r));
    return true;
}

Unpack extract(zip_t* za, const std::vector<ArchiveEntry>& entries, int root,
               std::vector<std::pair<std::vector<std::string>, mode_t>>& dirs) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const char* raw = zip_get_name(za, i, ZIP_FL_ENC_RAW);
        if (!raw || entries[i].name != raw) return Err(kind(UnpackErrorKind::Unreadable));
        const std::string& name = entries[i].name;
        const auto p = pieces(name);
        const bool is_dir = name.ends_with('/');
        // A folder entry without pieces is the unpack folder, which exists; a file or link without
        // them would be the unpack folder too, and creating it fails as such ("File exists").
        if (p.empty() && is_dir) continue;
        const std::string leaf = p.empty() ? "." : p.back();
        zip_uint8_t opsys = 0;
        zip_uint32_t external = 0;
        std::optional<mode_t> entry_mode;
        if (zip_file_get_external_attributes(za, i, 0, &opsys, &external) == 0 && opsys == ZIP_OPSYS_UNIX &&
            (external >> 16) != 0)
            entry_mode = static_cast<mode_t>((external >> 16) & 0755);
        const mode_t mode = entry_mode.value_or(is_dir ? 0755 : 0644);
        if (is_dir) {
            auto dir = open_dirs(root, p, p.size());
            if (!dir) return Err(dir.error());
            dirs.emplace_back(p, mode);
            continue;
        }
        auto parent = open_dirs(root, p, p.empty() ? 0 : p.size() - 1);
        if (!parent) return Err(parent.error());
        const int at = parent.value().fd;
        struct stat st {};
        if (::fstatat(at, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            return Err(kind(UnpackErrorKind::LinkOutside));
        zip_stat_t zs;
        zip_stat_init(&zs);
        if (zip_stat_index(za, i, 0, &zs) != 0 || !(zs.valid & ZIP_STAT_SIZE)) return Err(kind(UnpackErrorKind::Unreadable));
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> zf(zip_fopen_index(za, i, 0), &zip_fclose);
        if (!zf) return Err(kind(UnpackErrorKind::Unreadable));
        if (entries[i].is_link) {
            std::string target(kLongestLink + 1, '\0');
            std::size_t got = 0;
            for (;;) {
                const zip_int64_t n = zip_fread(zf.get(), target.data() + got, target.size() - got);
                if (n < 0) return Err(kind(UnpackErrorKind::Unreadable));
                if (n == 0 || got + static_cast<std::size_t>(n) == target.size()) {
                    got += static_cast<std::size_t>(n);
                    break;
                }
                got += static_cast<std::size_t>(n);
            }
            target.resize(got);
            if (got > kLongestLink || !valid_utf8(target) || target.find('\0') != std::string::npos)
                return Err(kind(UnpackErrorKind::Unreadable));
            if (::symlinkat(target.c_str(), at, leaf.c_str()) != 0) return Err(io_error(errno));
            continue;
        }
        Fd out(::openat(at, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (out.fd < 0) return Err(io_error(errno));
        std::vector<char> buf(65536);
        std::uint64_t total = 0;
        for (;;) {
            const zip_int64_t n = zip_fread(zf.get(), buf.data(), buf.size());
            if (n < 0) return Err(io_error(EIO));
            if (n == 0) break;
            total += static_cast<std::uint64_t>(n);
            if (total > zs.size) return Err(kind(UnpackErrorKind::TooBig));
            for (std::size_t off = 0; off < static_cast<std::size_t>(n);) {
                const ssize_t w = ::write(out.fd, buf.data() + off, static_cast<std::size_t>(n) - off);
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) return Err(io_error(errno));
                off += static_cast<std::size_t>(w);
            }
        }
        if (::fchmod(out.fd, mode) != 0) return Err(io_error(errno));
    }
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
        auto dir = open_dirs(root, it->first, it->first.size());
        if (!dir) return Err(dir.error());
        if (::fchmod(dir.value().fd, it->second | 0700) != 0) return Err(io_error(errno));
    }
    return true;
}

}  // namespace

Result<std::string, UnpackError> unpack_folder(const std::string& archive, const std::string& folder) {
    auto listed = read_central_directory(archive);
    if (!listed) return Err(listed.error());
    const auto& entries = listed.value();
    std::set<std::string> links;
    for (const auto& e : entries)
        if (e.is_link) {
            const auto p = pieces(e.name);
            links.insert(join(p, p.size()));
        }
    for (const auto& e : entries) {
        const auto p = pieces(e.name);
        if (e.name.starts_with('/') || std::find(p.begin(), p.end(), "..") != p.end())
            return Err(kind(UnpackErrorKind::PathLeaves));
        for (std::size_t k = 1; !links.empty() && k < p.size(); ++k)
            if (links.count(join(p, k))) return Err(kind(UnpackErrorKind::LinkOutside));
    }

    // A path longer than the system's limit could be neither listed nor removed by other programs.
    const std::string unpack_name = ".orbenvaile-" + random_hex_id() + ".unpack";
    const std::size_t unpack_path_size = folder.size() + 1 + unpack_name.size();
    for (const auto& e : entries)
        if (unpack_path_size + 1 + e.name.size() >= PATH_MAX) return Err(io_error(ENAMETOOLONG));
    const fs::path unpack_path = fs::path(folder) / unpack_name;
    if (::mkdir(unpack_path.c_str(), 0700) != 0) return Err(io_error(errno));
    struct Remove {
        std::string path;
        ~Remove() { remove_tree(path); }
    } remove{unpack_path.string()};
    Fd root(::open(unpack_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root.fd < 0) return Err(io_error(errno));

    int zerr = 0;
    std::unique_ptr<zip_t, decltype(&zip_discard)> za(zip_open(archive.c_str(), ZIP_RDONLY, &zerr), &zip_discard);
    if (!za) return Err(kind(UnpackErrorKind::Unreadable));
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    if (count < 0 || static_cast<std::uint64_t>(count) != entries.size()) return Err(kind(UnpackErrorKind::Unreadable));
    if (entries.size() > kMostEntries) return Err(kind(UnpackErrorKind::TooBig));
    std::uint64_t total = 0;
    const auto add = [](std::uint64_t a, std::uint64_t b) {
        return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        zip_stat_t zs;
        zip_stat_init(&zs);
        if (zip_stat_index(za.get(), i, 0, &zs) == 0 && (zs.valid & ZIP_STAT_SIZE)) total = add(total, zs.size);
    }
    total = add(total, kFreeSpaceReserve);
    auto free = free_space(unpack_path.string());
    if (!free) return Err(UnpackError{UnpackErrorKind::Io, free.error()});
    if (free.value() < total) return Err(kind(UnpackErrorKind::TooBig));

    std::vector<std::pair<std::vector<std::string>, mode_t>> dirs;
    auto done = extract(za.get(), entries, root.fd, dirs);
    if (!done) return Err(done.error());

    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(unpack_path))
        if (e.path().filename() != "__MACOSX") top.push_back(e.path().filename().string());
    struct stat st {};
    if (top.size() != 1 || ::fstatat(root.fd, top[0].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode))
        return Err(UnpackError{UnpackErrorKind::Io, "the archive does not hold exactly one folder"});
    if (!valid_utf8(top[0])) return Err(kind(UnpackErrorKind::Unreadable));
    auto links_ok = check_links(root.fd, top[0]);
    if (!links_ok) return Err(links_ok.error());
    const std::string entry = (unpack_path / top[0]).string();
    set_quarantine(entry);
    auto saved = save_under_free_name(entry, folder, clean_file_name(top[0]));
    if (!saved) return Err(UnpackError{UnpackErrorKind::Io, saved.error()});
    return saved.value();
}

}  // namespace orbenvaile::files
