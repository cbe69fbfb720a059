// The application side's crossing rules: the one-time initialisation check, the handling of
// operations that declare no error, core handles, the handle maps of application-made callback
// objects and the entries of the callback tables through which the core reaches them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "OrbenvaileEngine/Codec.hpp"
#include "OrbenvaileEngine/CoreCallStatus.hpp"
#include "OrbenvaileEngine/CoreHandle.hpp"
#include "OrbenvaileEngine/RecordCodecs.hpp"
#include "orbenvaile_core.h"

namespace OrbenvaileEngine {

// --- Stopping the application --------------------------------------------------------------

// What stops the application. The default writes the message and aborts; a test may put in one
// that throws, to see a fatal error without losing its process. Returns the previous handler.
using CoreFatalHandler = void (*)(std::string_view message);
CoreFatalHandler setCoreFatalHandler(CoreFatalHandler handler);

// --- Initialisation ------------------------------------------------------------------------

enum class CoreInitialisationOutcome { ok, contractMismatch, checksumMismatch };

struct ChecksumEntry {
    std::string_view entry;
    std::uint16_t (*call)();
};

// What the check calls; the real core's entries unless a test gives its own.
struct CoreInitialisationEntries {
    std::uint32_t (*contractVersion)();
    std::uint32_t expectedContract;
    const std::vector<ChecksumEntry>* checksums;
    // The values this side was built with, in the same order as `checksums`.
    std::vector<std::uint16_t> expected;
    void (*registerTables)();
};

// Compares the contract version and each item's checksum; registers the callback tables only
// when everything agrees.
CoreInitialisationOutcome runCoreInitialisationCheck(const CoreInitialisationEntries& entries);
// Stops the application on a mismatch.
void requireCoreInitialised(CoreInitialisationOutcome outcome);
// Runs the check once per process (later callers wait for it) and stops on a mismatch. Every
// crossing calls it first.
void coreEnsureOrbenvaileClientInitialized();

// Generated with the callback tables: the checksum entries, and the registration of each table in
// the order the check registers them.
const std::vector<ChecksumEntry>& checksumEntries();
struct CallbackTableRegistration {
    std::string_view interface;
    void (*registerTable)();
};
const std::vector<CallbackTableRegistration>& callbackTableRegistrations();
void registerCallbackTables();

// --- Calls ---------------------------------------------------------------------------------

// Runs a crossing of an operation that declares no error: any error raised in it stops the
// application, naming the error and `place`.
[[noreturn]] void coreFatalAt(std::string_view place, std::string_view error);
// The text of the error being handled: an interface error's description, or with
// `internalAsCaseName` a CoreInternalError's case name (how a callback entry reports it).
std::string currentErrorText(bool internalAsCaseName);
template <class R, class F>
R coreCallDeclaringNoError(std::string_view place, F&& body) {
    try {
        return body();
    } catch (...) {
        coreFatalAt(place, currentErrorText(false));
    }
}

// An operation that judges what a remote peer sent fails closed: any error raised in it (of the
// status, of lifting the result) writes one line naming `place` and the error to standard error and
// gives `fallback()`, never stopping the application.
void coreLogFailedClosed(std::string_view place, std::string_view error);
template <class R, class Fallback, class F>
R coreCallFailingClosed(std::string_view place, Fallback&& fallback, F&& body) {
    try {
        return body();
    } catch (...) {
        coreLogFailedClosed(place, currentErrorText(false));
    }
    return fallback();
}
// For such an operation, before its status check: false for any status but success, after writing
// the line and freeing the error buffer (so that even status 3 does not stop the application).
bool coreStatusSucceeded(CoreCallStatus& status, std::string_view place);

// Core handles: a clone for a call, a free when the holder goes (nothing for handle 0).
std::uint64_t coreCloneHandleWith(std::uint64_t handle, std::uint64_t (*clone)(std::uint64_t, CoreCallStatus*));
void coreFreeHandle(std::uint64_t handle, void (*free)(std::uint64_t, CoreCallStatus*));

// A byte string that holds a secret: the bytes written on the way are wiped.
template <class T>
CoreBuffer lowerSecret(const T& value) {
    CoreBufferWriter writer;
    Codec<T>::write(value, writer);
    CoreBuffer buf = coreBufferFrom(writer.bytes());
    wipeBytes(const_cast<std::uint8_t*>(writer.bytes().data()), writer.bytes().size());
    return buf;
}

// A whole value from a buffer that held a secret: the buffer is wiped before it is freed.
template <class T>
T liftSecret(CoreBuffer buf) {
    struct Wipe {
        CoreBuffer buf;
        ~Wipe() {
            if (buf.data != nullptr) wipeBytes(buf.data, static_cast<std::size_t>(buf.len));
        }
    };
    OwnedCoreBuffer owned(buf);
    Wipe wipe{buf};
    CoreBufferReader reader(buf);
    T value = Codec<T>::read(reader);
    if (reader.hasRemaining()) throw CoreInternalError(CoreInternalError::Case::incompleteData);
    return value;
}

// --- Handle maps ---------------------------------------------------------------------------

// Application objects of one callback interface by callback handle: odd, from 1, up by 2, never
// given out twice. The lock is held only for one lookup, insertion or removal.
template <class T>
class CoreHandleMap {
public:
    std::uint64_t insert(std::shared_ptr<T> object) {
        std::lock_guard lock(mutex_);
        return insertLocked(std::move(object));
    }
    std::shared_ptr<T> get(std::uint64_t handle) const {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(handle);
        return it == objects_.end() ? nullptr : it->second;
    }
    std::shared_ptr<T> remove(std::uint64_t handle) {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(handle);
        if (it == objects_.end()) return nullptr;
        std::shared_ptr<T> object = std::move(it->second);
        objects_.erase(it);
        return object;
    }
    // A new handle for the object behind `handle`; 0 when `handle` is not in the map.
    std::uint64_t cloneHandle(std::uint64_t handle) {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(handle);
        if (it == objects_.end()) return 0;
        return insertLocked(it->second);
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return objects_.size();
    }

private:
    std::uint64_t insertLocked(std::shared_ptr<T> object) {
        if (next_ > UINT64_MAX - 2) coreFatalError("a handle map ran out of handles");
        const std::uint64_t handle = next_;
        next_ += 2;
        objects_.emplace(handle, std::move(object));
        return handle;
    }

    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::shared_ptr<T>> objects_;
    std::uint64_t next_ = 1;
};

// The one map of each interface, for the life of the process.
template <class T>
CoreHandleMap<T>& coreHandleMap() {
    static auto* map = new CoreHandleMap<T>();
    return *map;
}

// Passing a callback object to the core: a clone of a core-made object's handle, or a new
// callback handle for the application's own.
template <class T>
std::uint64_t lowerCallback(const std::shared_ptr<T>& object) {
    if (!object) coreFatalError("a callback object passed to the core is missing");
    if (auto* core = dynamic_cast<const CoreMadeObject*>(object.get())) return core->coreCloneHandle();
    return coreHandleMap<T>().insert(object);
}

// An optional one, inside a buffer: presence byte, then the handle in 8 bytes.
template <class T>
CoreBuffer lowerOptionalCallback(const std::shared_ptr<T>& object) {
    CoreBufferWriter writer;
    writer.writeUInt8(object ? 1 : 0);
    if (object) writer.writeUInt64(lowerCallback<T>(object));
    return coreBufferFrom(writer.bytes());
}

// Receiving one: an even handle becomes a new wrapper; an odd one is the application's own
// object, taken out of the map.
template <class T>
std::shared_ptr<T> liftCallback(std::uint64_t handle) {
    if (handle % 2 == 0) {
        if (handle == 0) throw CoreInternalError(CoreInternalError::Case::unexpectedNullPointer);
        return std::make_shared<typename CoreImplOf<T>::type>(handle);
    }
    auto object = coreHandleMap<T>().remove(handle);
    if (!object) throw CoreInternalError(CoreInternalError::Case::unexpectedStaleHandle);
    return object;
}

// An optional callback object in a buffer: presence byte, then the handle in 8 bytes.
template <class T>
std::shared_ptr<T> liftOptionalCallback(CoreBuffer buf) {
    OwnedCoreBuffer owned(buf);
    CoreBufferReader reader(buf);
    std::shared_ptr<T> object;
    switch (reader.readUInt8()) {
        case 0: break;
        case 1: object = liftCallback<T>(reader.readUInt64()); break;
        default: throw CoreInternalError(CoreInternalError::Case::unexpectedOptionalTag);
    }
    if (reader.hasRemaining()) throw CoreInternalError(CoreInternalError::Case::incompleteData);
    return object;
}

// --- Callback table entries ----------------------------------------------------------------

void setUnexpected(CoreCallStatus* status, std::string_view text);

// Reads one argument from a buffer that the entry owns, in place; a secret's bytes are wiped after.
template <class C>
auto liftInPlace(const CoreBuffer& buf, bool secret) {
    struct Wipe {
        const CoreBuffer& buf;
        bool on;
        ~Wipe() {
            if (on && buf.data != nullptr) wipeBytes(buf.data, static_cast<std::size_t>(buf.len));
        }
    } wipe{buf, secret};
    CoreBufferReader reader(buf);
    if constexpr (std::is_same_v<C, StringCodec>) {
        return decodeUtf8(reader.readView(static_cast<std::int64_t>(reader.remaining())));
    } else {
        auto value = C::read(reader);
        if (reader.hasRemaining()) throw CoreInternalError(CoreInternalError::Case::incompleteData);
        return value;
    }
}

// The buffers an entry was given, freed however it ends.
class EntryBuffers {
public:
    EntryBuffers(std::initializer_list<CoreBuffer> buffers) : buffers_(buffers) {}
    EntryBuffers(const EntryBuffers&) = delete;
    EntryBuffers& operator=(const EntryBuffers&) = delete;
    ~EntryBuffers() {
        for (const CoreBuffer& b : buffers_) coreBufferDeallocate(b);
    }

private:
    std::vector<CoreBuffer> buffers_;
};

// One method entry: looks the handle up, runs `body` with the object outside the map's lock, and
// turns what it raises into the status: the declared error E as status 1, anything else as
// status 2 with its text. Nothing escapes.
template <class T, class E, class Body>
void callbackMethod(CoreCallStatus* status, std::uint64_t handle, std::initializer_list<CoreBuffer> args, Body&& body) noexcept {
    try {
        EntryBuffers owned(args);
        try {
            std::shared_ptr<T> self = coreHandleMap<T>().get(handle);
            if (!self) throw CoreInternalError(CoreInternalError::Case::unexpectedStaleHandle);
            body(self);
        } catch (const PlatformError& e) {
            if constexpr (!std::is_same_v<E, PlatformError>) throw;
            status->code = CORE_CALL_ERROR;
            status->errorBuf = Codec<PlatformError>::lower(e);
        } catch (...) {
            setUnexpected(status, currentErrorText(true));
        }
    } catch (...) {
        setUnexpected(status, currentErrorText(true));
    }
}

template <class T>
void callbackFree(const char* interface, std::uint64_t handle) {
    if (!coreHandleMap<T>().remove(handle)) {
        std::printf("%s: handle %llu missing in the free entry\n", interface, static_cast<unsigned long long>(handle));
        std::fflush(stdout);
    }
}

template <class T>
std::uint64_t callbackClone(const char* interface, std::uint64_t handle) {
    const std::uint64_t clone = coreHandleMap<T>().cloneHandle(handle);
    if (clone == 0) coreFatalError(std::string(interface) + ": handle missing in the clone entry");
    return clone;
}

}  // namespace OrbenvaileEngine
