#include "KTWelkorLite/Stores.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <system_error>

#include "KTWelkorLite/Errors.hpp"
#include "OrbenvaileEngine/platform/AtomicFile.hpp"

namespace KTWelkorLite {

namespace {

[[noreturn]] void throwErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

std::optional<std::string> MemoryWelkorKeyValueStore::string(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto it = texts_.find(key);
    if (it == texts_.end()) return std::nullopt;
    return it->second;
}

void MemoryWelkorKeyValueStore::set(std::string_view value, std::string_view key) {
    std::lock_guard lock(mutex_);
    texts_[std::string(key)] = std::string(value);
}

std::optional<bool> MemoryWelkorKeyValueStore::boolean(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto it = flags_.find(key);
    if (it == flags_.end()) return std::nullopt;
    return it->second;
}

void MemoryWelkorKeyValueStore::setBool(bool value, std::string_view key) {
    std::lock_guard lock(mutex_);
    flags_[std::string(key)] = value;
}

std::string storageNamespace(std::string_view bundleID) {
    std::string out(bundleID);
    for (auto& c : out)
        if (c == '/') c = '_';
    return out;
}

std::optional<std::filesystem::path> dataHome(const char* xdgDataHome, const char* home) {
    if (xdgDataHome != nullptr && xdgDataHome[0] == '/') return std::filesystem::path(xdgDataHome);
    if (home != nullptr && home[0] == '/') return std::filesystem::path(home) / ".local" / "share";
    return std::nullopt;
}

FileWelkorQueueStorage::FileWelkorQueueStorage(const std::optional<std::filesystem::path>& dataHome,
                                               std::string_view namespaceName, std::string_view fileName) {
    if (!dataHome) throw WelkorError::persistenceFailed();
    file_ = *dataHome / "WelkorLite" / storageNamespace(namespaceName) / fileName;
}

std::optional<std::string> FileWelkorQueueStorage::load() {
    struct stat st {};
    if (::stat(file_.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        throwErrno("queue file");
    }
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxBytes) {
        ::unlink(file_.c_str());
        throw WelkorError::persistenceFailed();
    }
    int error = 0;
    auto bytes = OrbenvaileEngine::platform::readWholeFile(file_, error);
    if (!bytes) {
        if (error == ENOENT) return std::nullopt;
        throw std::system_error(error, std::generic_category(), "queue file");
    }
    return bytes;
}

void FileWelkorQueueStorage::save(const std::string& bytes) {
    if (bytes.size() > kMaxBytes) throw WelkorError::persistenceFailed();
    if (!OrbenvaileEngine::platform::makePrivateFolders(file_.parent_path())) throwErrno("queue folder");
    if (!OrbenvaileEngine::platform::replaceFileAtomically(file_, bytes)) throwErrno("queue file");
}

void FileWelkorQueueStorage::remove() {
    if (::unlink(file_.c_str()) != 0 && errno != ENOENT) throwErrno("queue file");
}

void ExecutorRetryScheduler::schedule(double seconds, std::function<void()> work) {
    const auto micros = static_cast<dispatch::Micros>(std::llround(std::max(0.0, seconds) * 1e6));
    auto timer = background_->after(micros, std::move(work));
    std::lock_guard lock(mutex_);
    std::erase_if(timers_, [](const dispatch::Timer& t) { return !t.active(); });
    timers_.push_back(std::move(timer));
}

}  // namespace KTWelkorLite
