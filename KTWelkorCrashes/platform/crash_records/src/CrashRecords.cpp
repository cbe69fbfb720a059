#include <elf.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "KTWelkorCrashes/platform/CrashRecords.hpp"

namespace KTWelkorCrashes::platform {

namespace {

std::optional<std::uint64_t> number(std::string_view text, int base) {
    if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    std::uint64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// "start-end perms offset dev inode   path"
std::optional<CrashMapping> parseMapping(std::string_view line) {
    std::istringstream in{std::string(line)};
    std::string range, perms, offset, device, inode;
    if (!(in >> range >> perms >> offset >> device >> inode)) return std::nullopt;
    std::string path;
    std::getline(in, path);
    const auto first = path.find_first_not_of(' ');
    path = first == std::string::npos ? "" : path.substr(first);
    const auto dash = range.find('-');
    if (dash == std::string::npos) return std::nullopt;
    auto start = number(std::string_view(range).substr(0, dash), 16);
    auto end = number(std::string_view(range).substr(dash + 1), 16);
    auto off = number(offset, 16);
    if (!start || !end || !off) return std::nullopt;
    return CrashMapping{*start, *end, *off, path};
}

std::string readSmallFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

template <class T>
bool readAt(std::ifstream& in, std::uint64_t offset, T& out) {
    in.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(in.read(reinterpret_cast<char*>(&out), sizeof out));
}

std::optional<std::string> buildIdInNotes(std::ifstream& in, std::uint64_t offset, std::uint64_t size) {
    if (size > (1u << 20)) return std::nullopt;
    std::string notes(size, '\0');
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(notes.data(), static_cast<std::streamsize>(size))) return std::nullopt;
    std::size_t at = 0;
    const auto align4 = [](std::size_t n) { return (n + 3) & ~std::size_t{3}; };
    while (at + sizeof(Elf64_Nhdr) <= notes.size()) {
        Elf64_Nhdr header;
        std::memcpy(&header, notes.data() + at, sizeof header);
        at += sizeof header;
        const std::size_t nameAt = at;
        at += align4(header.n_namesz);
        const std::size_t descAt = at;
        at += align4(header.n_descsz);
        if (at > notes.size()) break;
        if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 && std::memcmp(notes.data() + nameAt, "GNU", 4) == 0 &&
            header.n_descsz >= 16) {
            static constexpr char hex[] = "0123456789abcdef";
            std::string uuid;
            for (std::size_t i = 0; i < 16; ++i) {
                if (i == 4 || i == 6 || i == 8 || i == 10) uuid += '-';
                const auto byte = static_cast<unsigned char>(notes[descAt + i]);
                uuid += hex[byte >> 4];
                uuid += hex[byte & 15];
            }
            return uuid;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<CrashRecord> parseCrashRecord(std::string_view text) {
    CrashRecord record;
    bool haveSignal = false;
    bool haveTime = false;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const auto line = text.substr(at, end - at);
        at = end + 1;
        const auto space = line.find(' ');
        const auto key = line.substr(0, space);
        const auto value = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        if (key == "signal") {
            if (auto n = number(value, 10); n && *n < 128) {
                record.signal = static_cast<int>(*n);
                haveSignal = true;
            }
        } else if (key == "time") {
            const auto dot = value.find('.');
            auto seconds = number(value.substr(0, dot), 10);
            if (seconds) {
                record.unixTime = static_cast<double>(*seconds);
                if (dot != std::string_view::npos)
                    if (auto micros = number(value.substr(dot + 1), 10)) record.unixTime += static_cast<double>(*micros) / 1e6;
                haveTime = true;
            }
        } else if (key == "version") {
            record.version = std::string(value);
        } else if (key == "build") {
            record.build = std::string(value);
        } else if (key == "frame") {
            if (auto address = number(value, 16); address && record.frames.size() < kMaxRecordedFrames)
                record.frames.push_back(*address);
        } else if (key == "map") {
            if (auto mapping = parseMapping(value)) record.mappings.push_back(std::move(*mapping));
        }
    }
    if (!haveSignal || !haveTime) return std::nullopt;
    return record;
}

bool processIsAlive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

std::vector<CrashRecord> collectCrashRecords(const std::filesystem::path& folder, double nowUnix,
                                             const std::function<bool(pid_t)>& isAlive, double maxAgeSeconds) {
    std::vector<CrashRecord> records;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const auto& file = entry.path();
        if (file.extension() != ".record") continue;
        auto pid = number(file.stem().string(), 10);
        if (!pid || *pid == 0 || *pid > 0x7fffffff) continue;
        const auto owner = static_cast<pid_t>(*pid);
        if (owner == ::getpid() || isAlive(owner)) continue;
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const double age = nowUnix - static_cast<double>(st.st_mtime);
        std::ifstream in(file, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto record = st.st_size == 0 || age > maxAgeSeconds ? std::nullopt : parseCrashRecord(text);
        if (!record) {
            std::filesystem::remove(file, error);
            continue;
        }
        record->file = file;
        record->pid = owner;
        records.push_back(std::move(*record));
    }
    return records;
}

std::optional<std::string> buildIdUUID(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    Elf64_Ehdr header;
    if (!in || !readAt(in, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64)
        return std::nullopt;
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        if (!readAt(in, header.e_phoff + static_cast<std::uint64_t>(i) * header.e_phentsize, segment)) return std::nullopt;
        if (segment.p_type != PT_NOTE) continue;
        if (auto id = buildIdInNotes(in, segment.p_offset, segment.p_filesz)) return id;
    }
    return std::nullopt;
}

std::map<std::string, std::string> machineLabels() {
    std::map<std::string, std::string> labels;
    struct utsname names {};
    if (::uname(&names) == 0) {
        labels["os_version"] = names.release;
        labels["architecture"] = names.machine;
    }
    if (auto product = readSmallFile("/sys/class/dmi/id/product_name"); !product.empty()) labels["device_type"] = product;
    return labels;
}

}  // namespace KTWelkorCrashes::platform
