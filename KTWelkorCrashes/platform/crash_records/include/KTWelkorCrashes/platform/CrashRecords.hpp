// The system's crash diagnostics on Linux come from our own records. At start the application
// installs handlers for the fatal signals and opens <folder>/<pid>.record; a crash writes into it,
// with write(2) only, the signal, the time, the version and build, up to 64 return addresses from
// the faulting frame and the executable mappings of /proc/self/maps, then the earlier handler or
// the default action runs. A clean exit removes its empty record. At the next start the records
// of processes that are gone are read back.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace KTWelkorCrashes::platform {

inline constexpr std::size_t kMaxRecordedFrames = 64;

// $XDG_STATE_HOME/orbenvaile/crashes (absolute XDG_STATE_HOME, else $HOME/.local/state).
std::optional<std::filesystem::path> standardCrashFolder(const char* xdgStateHome, const char* home);

// Makes the folder (0700) and the record (0600), primes the unwinder, sets an alternate stack and
// installs the handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and SIGTRAP. Once per process;
// false when the record cannot be made (nothing is installed then).
bool installCrashHandlers(const std::filesystem::path& folder, std::string_view version, std::string_view build);
// Removes this process's record when nothing was written to it (also run at a normal exit).
void finishCleanly();

struct CrashMapping {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t offset = 0;
    std::string path;
};

struct CrashRecord {
    std::filesystem::path file;
    pid_t pid = 0;
    int signal = 0;
    double unixTime = 0;
    std::string version;
    std::string build;
    std::vector<std::uint64_t> frames;
    std::vector<CrashMapping> mappings;
};

// None when the text has no signal or time line.
std::optional<CrashRecord> parseCrashRecord(std::string_view text);

// The records of processes that are gone. Empty records and records older than `maxAgeSeconds`
// are deleted on the way; a record of a live process (this one included) is left alone.
std::vector<CrashRecord> collectCrashRecords(const std::filesystem::path& folder, double nowUnix,
                                             const std::function<bool(pid_t)>& isAlive, double maxAgeSeconds = 604'800);
bool processIsAlive(pid_t pid);

// The first 16 bytes of an ELF file's GNU build-id as lower-case UUID text; none without one.
std::optional<std::string> buildIdUUID(const std::filesystem::path& file);

// "os_version" and "architecture" from uname, "device_type" from the DMI product name.
std::map<std::string, std::string> machineLabels();

}  // namespace KTWelkorCrashes::platform
