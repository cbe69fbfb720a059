#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <system_error>

#include "orbenvaile/crypto/crypto.hpp"
#include "orbenvaile/files/files.hpp"

namespace orbenvaile::files {

namespace {

std::string error_text(int code) { return std::system_category().message(code); }

bool trimmed_space(UChar32 c) {
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The byte length of the longest prefix of `s` no longer than `limit` that ends on a whole character.
std::size_t whole_chars(const std::string& s, std::size_t limit) {
    if (s.size() <= limit) return s.size();
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}

// Splits at the last dot when it is neither the first nor the last character.
std::pair<std::string, std::optional<std::string>> split_extension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {name, std::nullopt};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

bool exists_no_follow(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string random_hex_id() {
    std::uint8_t bytes[16];
    crypto::random_bytes(bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

Result<std::uint64_t, std::string> free_space(const std::string& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return Err(error_text(errno));
    const std::uint64_t blocks = st.f_bavail, size = st.f_frsize;
    if (size != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / size)
        return std::numeric_limits<std::uint64_t>::max();
    return blocks * size;
}

std::string clean_file_name(const std::string& name) {
    std::string last;
    for (std::size_t start = 0; start <= name.size();) {
        auto slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        if (slash > start) last = name.substr(start, slash - start);
        start = slash + 1;
    }
    // Keep only characters that are neither control, format nor ':'; bad UTF-8 becomes U+FFFD.
    std::vector<UChar32> chars;
    for (std::int32_t i = 0, n = static_cast<std::int32_t>(last.size()); i < n;) {
        UChar32 c;
        U8_NEXT(last.data(), i, n, c);
        if (c < 0) c = 0xFFFD;
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == ':' || u_charType(c) == U_FORMAT_CHAR) continue;
        chars.push_back(c);
    }
    std::size_t begin = 0, end = chars.size();
    while (begin < end && trimmed_space(chars[begin])) ++begin;
    while (end > begin && trimmed_space(chars[end - 1])) --end;
    while (begin < end && chars[begin] == '.') ++begin;
    std::string out;
    for (std::size_t i = begin; i < end; ++i) {
        char buf[4];
        std::int32_t len = 0;
        UBool bad = false;
        U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), len, 4, chars[i], bad);
        (void)bad;
        out.append(buf, static_cast<std::size_t>(len));
    }
    if (out.empty()) return "File";
    if (out.size() <= kLongestName) return out;
    auto [stem, ext] = split_extension(out);
    if (!ext) return out.substr(0, whole_chars(out, kLongestName));
    const std::ptrdiff_t room = 199 - static_cast<std::ptrdiff_t>(ext->size());
    if (room <= 0) return stem.substr(0, whole_chars(stem, 1));
    return stem.substr(0, whole_chars(stem, static_cast<std::size_t>(room))) + "." + *ext;
}

void set_quarantine(const std::string& path) {
    char value[32];
    std::snprintf(value, sizeof value, "0081;%08llx;Orbenvaile;",
                  static_cast<unsigned long long>(static_cast<std::uint32_t>(std::time(nullptr))));
    (void)::lsetxattr(path.c_str(), kQuarantineAttribute, value, std::strlen(value), 0);
}

Result<std::string, std::string> save_under_free_name(const std::string& temp_path, const std::string& folder,
                                                      const std::string& name) {
    if (temp_path.find('\0') != std::string::npos || folder.find('\0') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return Err(error_text(EINVAL));
    const auto [stem, ext] = split_extension(name);
    const std::filesystem::path dir(folder);
    for (int restart = 0; restart <= 20; ++restart) {
        std::string candidate = (dir / name).string();
        for (int n = 2; exists_no_follow(candidate); ++n) {
            const std::string suffix = n <= 100 ? std::to_string(n) : random_hex_id().substr(0, 8);
            candidate = (dir / (stem + " " + suffix + (ext ? "." + *ext : std::string()))).string();
        }
        if (::renameat2(AT_FDCWD, temp_path.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0)
            return candidate;
        if (errno != EEXIST) return Err(error_text(errno));
    }
    return Err(error_text(EEXIST));
}

}  // namespace orbenvaile::files
