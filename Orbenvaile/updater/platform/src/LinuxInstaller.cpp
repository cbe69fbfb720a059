#include "Orbenvaile/updater/platform/LinuxInstaller.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

namespace Orbenvaile::updater::platform {

namespace fs = std::filesystem;

namespace {

constexpr zip_int64_t maxEntries = 100'000;
constexpr zip_uint64_t maxUnpacked = 8ull << 30;

// A relative path of plain names: no root, no "..", no empty or "." parts.
bool safeEntryName(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return false;
    std::string_view rest = name;
    if (rest.back() == '/') rest.remove_suffix(1);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const auto part = rest.substr(0, slash);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return true;
}

bool ownedAndWritable(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           ::access(p.c_str(), W_OK) == 0;
}

}  // namespace

std::optional<std::string> unpackZip(int archive, const fs::path& into) {
    // The archive takes a descriptor of its own and closes it; the caller's stays open.
    const int own = ::fcntl(archive, F_DUPFD_CLOEXEC, 0);
    if (own < 0 || ::lseek(own, 0, SEEK_SET) != 0) {
        if (own >= 0) ::close(own);
        return "the archive cannot be read";
    }
    int error = 0;
    std::unique_ptr<zip_t, int (*)(zip_t*)> za(zip_fdopen(own, ZIP_CHECKCONS, &error), zip_close);
    if (!za) {
        ::close(own);
        return "the archive cannot be read";
    }
    const zip_int64_t entries = zip_get_num_entries(za.get(), 0);
    if (entries <= 0 || entries > maxEntries) return "the archive holds no files or too many";
    std::error_code ec;
    fs::remove_all(into, ec);
    if (!fs::create_directories(into, ec)) return "the folder for the new version cannot be made";
    zip_uint64_t total = 0;
    std::vector<char> buffer(1 << 16);
    for (zip_int64_t i = 0; i < entries; ++i) {
        zip_stat_t st;
        if (zip_stat_index(za.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
            !(st.valid & ZIP_STAT_SIZE))
            return "the archive cannot be read";
        const std::string name = st.name;
        if (!safeEntryName(name)) return "the archive names a file outside its folder: " + name;
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(za.get(), static_cast<zip_uint64_t>(i), 0, &system, &attributes);
        mode_t mode = name.back() == '/' ? (S_IFDIR | 0755) : (S_IFREG | 0644);
        if (system == ZIP_OPSYS_UNIX && (attributes >> 16) != 0) mode = static_cast<mode_t>(attributes >> 16);
        const fs::path target = into / name;
        if (S_ISDIR(mode) || name.back() == '/') {
            fs::create_directories(target, ec);
            if (ec) return "the folder for the new version cannot be made";
            continue;
        }
        if (!S_ISREG(mode)) return "the archive holds a link or device: " + name;
        total += st.size;
        if (total > maxUnpacked) return "the archive unpacks to too much";
        fs::create_directories(target.parent_path(), ec);
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> in(zip_fopen_index(za.get(), static_cast<zip_uint64_t>(i), 0),
                                                            zip_fclose);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (!in || !out) return "the new version cannot be written: " + name;
        zip_uint64_t written = 0;
        while (true) {
            const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
            if (n < 0) return "the archive cannot be read: " + name;
            if (n == 0) break;
            written += static_cast<zip_uint64_t>(n);
            if (written > st.size) return "the archive cannot be read: " + name;
            out.write(buffer.data(), n);
        }
        out.close();
        if (!out || written != st.size) return "the new version cannot be written: " + name;
        fs::permissions(target, static_cast<fs::perms>(mode & 0755), ec);
    }
    return std::nullopt;
}

namespace {
// A folder passes an executable check too; the copy swapped in must be able to start.
bool regularProgram(const fs::path& program) {
    struct stat st {};
    return ::lstat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(program.c_str(), X_OK) == 0;
}
}  // namespace

LinuxInstaller::LinuxInstaller(Options options) : options_(std::move(options)), root_(installRoot(options_.program)) {}

fs::path LinuxInstaller::installRoot(const fs::path& program) {
    const fs::path folder = program.parent_path();
    return folder.filename() == "bin" ? folder.parent_path() : folder;
}

fs::path LinuxInstaller::stagingFolder() const {
    return root_.parent_path() / ("." + root_.filename().string() + ".update");
}

bool LinuxInstaller::installsInPlace() const {
    // Shared prefixes hold other programs too: replacing one would take them along.
    static const std::array<fs::path, 10> shared = {"/", "/usr", "/usr/local", "/opt", "/bin", "/usr/bin",
                                                    "/usr/local/bin", "/snap", "/app", "/tmp"};
    if (root_.empty() || !root_.is_absolute() || root_.filename().empty()) return false;
    for (const auto& s : shared)
        if (root_ == s) return false;
    if (options_.home && (root_ == *options_.home || root_ == *options_.home / ".local" ||
                          root_ == *options_.home / ".local" / "bin" || root_ == *options_.home / "bin"))
        return false;
    return ownedAndWritable(root_) && ownedAndWritable(root_.parent_path());
}

std::optional<std::string> LinuxInstaller::stage(int archive) {
    if (!installsInPlace()) return "this copy is not the person's own to replace";
    const fs::path staging = stagingFolder();
    std::optional<std::string> problem = unpackZip(archive, staging);
    const fs::path program = staging / fs::relative(options_.program, root_);
    if (!problem && !regularProgram(program)) problem = "the archive does not hold the program";
    if (problem) {
        std::error_code ec;
        fs::remove_all(staging, ec);
    }
    return problem;
}

std::optional<std::string> LinuxInstaller::swap() {
    const fs::path staging = stagingFolder();
    const fs::path old = root_.parent_path() / ("." + root_.filename().string() + ".old");
    std::error_code ec;
    if (!fs::is_directory(staging, ec)) return "no unpacked version to install";
    fs::remove_all(old, ec);
    fs::rename(root_, old, ec);
    if (ec) return "the program's folder cannot be moved aside: " + ec.message();
    fs::rename(staging, root_, ec);
    if (ec) {
        const std::string why = ec.message();
        fs::rename(old, root_, ec);
        return "the new version cannot be moved in: " + why;
    }
    // The running program keeps its open files; the old folder is not needed any more.
    fs::remove_all(old, ec);
    return std::nullopt;
}

void LinuxInstaller::relaunch() {
    if (options_.relaunch) options_.relaunch(root_ / fs::relative(options_.program, root_));
}

}  // namespace Orbenvaile::updater::platform

namespace Orbenvaile::updater::platform {

namespace {

struct PendingRelaunch {
    std::string program;
    std::vector<std::string> arguments;
};
PendingRelaunch* pending = nullptr;

extern "C" void relaunchNow() {
    if (pending == nullptr) return;
    std::vector<char*> argv;
    argv.push_back(pending->program.data());
    for (auto& a : pending->arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(pending->program.c_str(), argv.data());
    // Still here: the new program cannot be started; this process ends as it would have.
}

}  // namespace

void relaunchAtExit(std::filesystem::path program, std::vector<std::string> arguments) {
    if (pending == nullptr) {
        static PendingRelaunch storage;
        pending = &storage;
        std::atexit(relaunchNow);
    }
    pending->program = program.string();
    pending->arguments = std::move(arguments);
}

}  // namespace Orbenvaile::updater::platform
