#include "OrbenvaileEngine/CoreRuntime.hpp"

#include <atomic>

#include "OrbenvaileEngine/InterfaceItems.hpp"

namespace OrbenvaileEngine {

CoreInitialisationOutcome runCoreInitialisationCheck(const CoreInitialisationEntries& entries) {
    if (entries.contractVersion() != entries.expectedContract) return CoreInitialisationOutcome::contractMismatch;
    if (entries.checksums->size() != entries.expected.size()) return CoreInitialisationOutcome::checksumMismatch;
    for (std::size_t i = 0; i < entries.expected.size(); ++i) {
        if ((*entries.checksums)[i].call() != entries.expected[i]) return CoreInitialisationOutcome::checksumMismatch;
    }
    entries.registerTables();
    return CoreInitialisationOutcome::ok;
}

void registerCallbackTables() {
    for (const auto& registration : callbackTableRegistrations()) registration.registerTable();
}

void requireCoreInitialised(CoreInitialisationOutcome outcome) {
    switch (outcome) {
        case CoreInitialisationOutcome::ok:
            return;
        case CoreInitialisationOutcome::contractMismatch:
            coreFatalError("the core interface's contract version does not match the application side's: "
                           "clean the project and build it again");
        case CoreInitialisationOutcome::checksumMismatch:
            coreFatalError("the core interface's checksums do not match the application side's: "
                           "clean the project and build it again");
    }
}

namespace {

CoreInitialisationEntries realEntries() {
    std::vector<std::uint16_t> expected;
    for (const auto& item : kInterfaceItems) expected.push_back(item.checksum);
    return {orbenvaile_client_core_contract_version, kContractVersion, &checksumEntries(), std::move(expected),
            registerCallbackTables};
}

// Set once, before `done` is published.
CoreInitialisationOutcome outcome = CoreInitialisationOutcome::ok;
std::atomic<bool> done{false};
std::once_flag once;

}  // namespace

void coreEnsureOrbenvaileClientInitialized() {
    if (!done.load(std::memory_order_acquire)) {
        std::call_once(once, [] {
            outcome = runCoreInitialisationCheck(realEntries());
            done.store(true, std::memory_order_release);
        });
    }
    requireCoreInitialised(outcome);
}

void coreFatalAt(std::string_view place, std::string_view error) {
    coreFatalError(std::string(place) + ": " + std::string(error));
}

std::uint64_t coreCloneHandleWith(std::uint64_t handle, std::uint64_t (*clone)(std::uint64_t, CoreCallStatus*)) {
    coreEnsureOrbenvaileClientInitialized();
    CoreCallStatus status = coreCallStatus();
    const std::uint64_t cloned = clone(handle, &status);
    if (status.code != CORE_CALL_SUCCESS) coreFatalError("the core could not clone a handle");
    return cloned;
}

void coreFreeHandle(std::uint64_t handle, void (*free)(std::uint64_t, CoreCallStatus*)) {
    if (handle == 0) return;
    coreEnsureOrbenvaileClientInitialized();
    CoreCallStatus status = coreCallStatus();
    free(handle, &status);
    if (status.code != CORE_CALL_SUCCESS) coreFatalError("the core could not free a handle");
}

namespace {
std::string caseName(const CoreInternalError& e) {
    using Case = CoreInternalError::Case;
    switch (e.kind()) {
        case Case::bufferOverflow: return "bufferOverflow";
        case Case::incompleteData: return "incompleteData";
        case Case::unexpectedOptionalTag: return "unexpectedOptionalTag";
        case Case::unexpectedEnumCase: return "unexpectedEnumCase";
        case Case::unexpectedNullPointer: return "unexpectedNullPointer";
        case Case::unexpectedCoreCallStatusCode: return "unexpectedCoreCallStatusCode";
        case Case::unexpectedCoreCallError: return "unexpectedCoreCallError";
        case Case::unexpectedStaleHandle: return "unexpectedStaleHandle";
        case Case::corePanic: return "corePanic(message: \"" + e.description() + "\")";
    }
    return "CoreInternalError";
}
}  // namespace

std::string currentErrorText(bool internalAsCaseName) {
    try {
        throw;
    } catch (const CoreInternalError& e) {
        return internalAsCaseName ? caseName(e) : e.description();
    } catch (const EngineError& e) {
        return e.description();
    } catch (const AccountError& e) {
        return e.description();
    } catch (const PlatformError& e) {
        return e.description();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

void coreLogFailedClosed(std::string_view place, std::string_view error) {
    std::fprintf(stderr, "%.*s failed, answered as refused: %.*s\n", static_cast<int>(place.size()), place.data(),
                 static_cast<int>(error.size()), error.data());
}

bool coreStatusSucceeded(CoreCallStatus& status, std::string_view place) {
    if (status.code == CORE_CALL_SUCCESS) return true;
    std::string text = "status " + std::to_string(status.code);
    if (status.code == CORE_CALL_UNEXPECTED_ERROR && status.errorBuf.data != nullptr)
        text += ": " + decodeUtf8(std::span<const std::uint8_t>(status.errorBuf.data, static_cast<std::size_t>(status.errorBuf.len)));
    if (status.errorBuf.data != nullptr || status.errorBuf.capacity != 0) coreBufferDeallocate(status.errorBuf);
    status.errorBuf = CoreBuffer{0, 0, nullptr};
    coreLogFailedClosed(place, text);
    return false;
}

void setUnexpected(CoreCallStatus* status, std::string_view text) {
    status->code = CORE_CALL_UNEXPECTED_ERROR;
    status->errorBuf = coreBufferFrom({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace OrbenvaileEngine
