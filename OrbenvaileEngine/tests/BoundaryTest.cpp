// The application side driving the real core through nothing but the C interface: free
// functions, core-made and application-made callback objects, handles, the initialisation check
// and what stops the application.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "OrbenvaileEngine/CoreAwait.hpp"
#include "OrbenvaileEngine/CoreObjects.hpp"
#include "OrbenvaileEngine/CoreRuntime.hpp"
#include "OrbenvaileEngine/InterfaceItems.hpp"

namespace OrbenvaileEngine {
namespace {

// A fatal error seen by a test instead of ending its process.
struct Fatal : std::runtime_error {
    using std::runtime_error::runtime_error;
};
[[noreturn]] void throwFatal(std::string_view message) { throw Fatal(std::string(message)); }

class ThrowingFatalHandler {
public:
    ThrowingFatalHandler() : previous_(setCoreFatalHandler(throwFatal)) {}
    ~ThrowingFatalHandler() { setCoreFatalHandler(previous_); }

private:
    CoreFatalHandler previous_;
};

std::string fatalText(const std::function<void()>& f) {
    ThrowingFatalHandler handler;
    try {
        f();
    } catch (const Fatal& e) {
        return e.what();
    }
    return "(no fatal error)";
}

Data hex(std::string_view text) {
    Data out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}
std::string toHex(const Data& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}
Data bytesOf(std::string_view text) { return Data(text.begin(), text.end()); }

// An application-made store, with a switch that makes every operation fail.
class AppStore final : public SecretStore {
public:
    std::optional<Data> load(const std::string& name) override {
        std::lock_guard lock(mutex);
        if (refuse) throw PlatformError{PlatformError::Failed{"keychain locked"}};
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    void save(const std::string& name, const Data& value) override {
        std::lock_guard lock(mutex);
        if (refuse) throw PlatformError{PlatformError::Failed{"keychain locked"}};
        values[name] = value;
    }
    void remove(const std::string& name) override {
        std::lock_guard lock(mutex);
        if (refuse) throw PlatformError{PlatformError::Failed{"keychain locked"}};
        values.erase(name);
    }
    std::mutex mutex;
    std::map<std::string, Data> values;
    bool refuse = false;
};

TEST(Boundary, FreeFunctionsCrossTheInterface) {
    EXPECT_EQ(coreVersion(), "0.1.0");
    EXPECT_EQ(recentSignInMs(), 240000);
    EXPECT_EQ(decodeHeartbeat({2, 0, 0, 0, 0, 0, 1, 0}), 256u);
    try {
        (void)decodeHeartbeat({1, 0, 0, 0, 0, 0, 1, 0});
        ADD_FAILURE() << "no error";
    } catch (const EngineError& e) {
        EXPECT_EQ(e, (EngineError{EngineError::Malformed{}}));
    }
    EXPECT_EQ(heartbeatRoundTrip(4294967295u), 4294967295u);
    EXPECT_EQ(deviceId({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string callId = newCallId();
    EXPECT_EQ(callId.size(), 32u);
    EXPECT_NE(newCallId(), callId);
    EXPECT_EQ(newGuestCode().size(), 9u);
    const GuestCodeParts parts = parseGuestCode("  abcd-efgh@" + std::string(43, 'A') + "=\n");
    EXPECT_EQ(parts.code, "abcd-efgh");
    EXPECT_EQ(parts.hostId, Data(32, 0));
    EXPECT_EQ(parseLink("ORBENVAILE://CALL?who=ann%20b"), (LinkTarget{LinkTarget::call{"ann b"}}));
    EXPECT_EQ(parseLink("orbenvaile:call?who=ann"), std::nullopt);
    // A text that is not UTF-8 crosses with its bad bytes replaced.
    EXPECT_EQ(parseLink("orbenvaile://mac?name=\xFF"), (LinkTarget{LinkTarget::mac{"\xEF\xBF\xBD"}}));
}

// RFC 6979, appendix A.2.5, P-256 with SHA-256, through the core's signer entries.
TEST(Boundary, SoftwareSignerVectorsThroughItsWrapper) {
    const auto signer = softwareSignerFromScalar(hex("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721"));
    ASSERT_TRUE(signer);
    ASSERT_NE(dynamic_cast<SignerImpl*>(signer.get()), nullptr);
    EXPECT_EQ(dynamic_cast<SignerImpl*>(signer.get())->handle() % 2, 0u);
    EXPECT_EQ(toHex(signer->publicKey()),
              "0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
              "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299");
    EXPECT_EQ(toHex(signer->sign(bytesOf("sample"))),
              "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
              "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8");
    EXPECT_EQ(toHex(signer->sign(bytesOf("test"))),
              "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367"
              "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083");
    EXPECT_EQ(softwareSignerFromScalar(Data(32, 0)), nullptr);
    EXPECT_EQ(softwareSigner()->publicKey().size(), 65u);
}

TEST(Boundary, CoreMadeStoreKeepsBytes) {
    const auto store = memorySecretStore();
    ASSERT_NE(dynamic_cast<SecretStoreImpl*>(store.get()), nullptr);
    EXPECT_EQ(store->load("a"), std::nullopt);
    store->save("a", {1, 2, 3});
    store->save("a", {4});
    EXPECT_EQ(store->load("a"), (Data{4}));
    EXPECT_EQ(store->load("A"), std::nullopt);
    store->remove("a");
    store->remove("a");
    EXPECT_EQ(store->load("a"), std::nullopt);

    // The connection key is made once per store.
    const auto first = connectionIdentity(store);
    EXPECT_EQ(connectionIdentity(store)->publicKey(), first->publicKey());
    EXPECT_EQ(store->load("connection-key")->size(), 32u);
    EXPECT_NE(connectionIdentity(memorySecretStore())->publicKey(), first->publicKey());
}

TEST(Boundary, PasswordsInAnApplicationStore) {
    const auto store = std::make_shared<AppStore>();
    EXPECT_FALSE(curtainPasswordIsSet(store));
    setCurtainPassword(store, "open sesame");
    EXPECT_TRUE(curtainPasswordIsSet(store));
    EXPECT_FALSE(ownDevicesPasswordIsSet(store));
    EXPECT_TRUE(curtainPasswordMatches(store, "open sesame"));
    EXPECT_FALSE(curtainPasswordMatches(store, "open sesamE"));
    setCurtainPassword(store, "");
    EXPECT_FALSE(curtainPasswordIsSet(store));

    // The store's refusal reaches the caller with the store's reason.
    store->refuse = true;
    try {
        (void)ownDevicesPasswordIsSet(store);
        ADD_FAILURE() << "no error";
    } catch (const EngineError& e) {
        EXPECT_EQ(e, (EngineError{EngineError::Platform{"secret store: keychain locked"}}));
    }
    try {
        (void)connectionIdentity(store);
        ADD_FAILURE() << "no error";
    } catch (const PlatformError& e) {
        EXPECT_EQ(e, (PlatformError{PlatformError::Failed{"keychain locked"}}));
    }
    EXPECT_FALSE(curtainPasswordMatches(store, "x"));
    // Every handle the core was given has been given back.
    EXPECT_EQ(coreHandleMap<SecretStore>().size(), 0u);
}

// An application object reached through the core's own method entries: an odd handle, which the
// core calls back through the registered table.
TEST(Boundary, CoreEntriesReachApplicationObjects) {
    coreEnsureOrbenvaileClientInitialized();
    const auto store = std::make_shared<AppStore>();
    store->values["k"] = {9, 8};

    auto load = [](std::uint64_t handle, const std::string& name) {
        CoreCallStatus status = coreCallStatus();
        CoreBuffer r = orbenvaile_client_fn_method_secretstore_load(handle, StringCodec::lower(name), &status);
        coreCheckCallStatus<PlatformError>(status);
        return Codec<std::optional<Data>>::lift(r);
    };
    EXPECT_EQ(load(lowerCallback<SecretStore>(store), "k"), (Data{9, 8}));
    EXPECT_EQ(load(lowerCallback<SecretStore>(store), "none"), std::nullopt);

    // A handle no longer in the map: the application answers "unexpectedStaleHandle", which the
    // core turns into the store's failure.
    const std::uint64_t stale = lowerCallback<SecretStore>(store);
    ASSERT_TRUE(coreHandleMap<SecretStore>().remove(stale));
    try {
        (void)load(stale, "k");
        ADD_FAILURE() << "no error";
    } catch (const PlatformError& e) {
        EXPECT_EQ(e, (PlatformError{PlatformError::Failed{"unexpectedStaleHandle"}}));
    }
    EXPECT_EQ(coreHandleMap<SecretStore>().size(), 0u);

    // A core handle that names no live object is refused by the core, and its argument freed.
    const auto memory = memorySecretStore();
    const std::uint64_t live = dynamic_cast<SecretStoreImpl&>(*memory).handle();
    CoreCallStatus status = coreCallStatus();
    (void)orbenvaile_client_fn_method_secretstore_load(live + 8, StringCodec::lower("k"), &status);
    EXPECT_THROW(coreCheckCallStatus<PlatformError>(status), CoreInternalError);
    // A core object's handle of another interface is refused too.
    status = coreCallStatus();
    (void)orbenvaile_client_fn_method_signer_public_key(dynamic_cast<SecretStoreImpl&>(*memory).coreCloneHandle(), &status);
    EXPECT_THROW(coreCheckCallStatus(status), CoreInternalError);
    EXPECT_EQ(memory->load("k"), std::nullopt);
}

TEST(Boundary, HandleMapsCountByTwoEachFromOne) {
    CoreHandleMap<Signer> signers;
    CoreHandleMap<HostListener> listeners;
    const auto signer = softwareSigner();
    EXPECT_EQ(signers.insert(signer), 1u);
    EXPECT_EQ(signers.insert(signer), 3u);
    EXPECT_EQ(listeners.insert(nullptr), 1u);
    EXPECT_EQ(signers.cloneHandle(3), 5u);
    EXPECT_EQ(signers.cloneHandle(7), 0u);
    EXPECT_TRUE(signers.remove(1));
    EXPECT_FALSE(signers.remove(1));
    EXPECT_EQ(signers.insert(signer), 7u);

    // Freeing a handle twice writes one line and changes nothing.
    const auto store = std::make_shared<AppStore>();
    const std::uint64_t handle = lowerCallback<SecretStore>(store);
    callbackFree<SecretStore>("SecretStore", handle);
    testing::internal::CaptureStdout();
    callbackFree<SecretStore>("SecretStore", handle);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("SecretStore: handle"), std::string::npos);

    // An optional object crosses inside a buffer: a presence byte, then its handle.
    const CoreBuffer none = lowerOptionalCallback<SecretStore>(nullptr);
    EXPECT_EQ(none.len, 1u);
    coreBufferDeallocate(none);
    const CoreBuffer some = lowerOptionalCallback<SecretStore>(store);
    ASSERT_EQ(some.len, 9u);
    EXPECT_EQ(some.data[0], 1);
    const std::uint64_t inBuffer = CoreBufferReader(some.data + 1, 8).readUInt64();
    coreBufferDeallocate(some);
    EXPECT_EQ(inBuffer % 2, 1u);
    EXPECT_EQ(liftCallback<SecretStore>(inBuffer), store);

    // An application object given to the core and handed back is the same object.
    const std::uint64_t odd = lowerCallback<SecretStore>(store);
    EXPECT_EQ(liftCallback<SecretStore>(odd), store);
    EXPECT_THROW((void)liftCallback<SecretStore>(odd), CoreInternalError);
}

TEST(Boundary, InitialisationCheckComparesBeforeRegistering) {
    static bool registered = false;
    static std::vector<ChecksumEntry> checksums{{"one", [] { return std::uint16_t{7}; }}};
    registered = false;
    CoreInitialisationEntries entries{[] { return 31u; }, 30, &checksums, {7}, [] { registered = true; }};
    EXPECT_EQ(runCoreInitialisationCheck(entries), CoreInitialisationOutcome::contractMismatch);
    EXPECT_FALSE(registered);
    EXPECT_NE(fatalText([] { requireCoreInitialised(CoreInitialisationOutcome::contractMismatch); }).find("contract version"),
              std::string::npos);

    entries.contractVersion = [] { return 30u; };
    entries.expected = {8};
    EXPECT_EQ(runCoreInitialisationCheck(entries), CoreInitialisationOutcome::checksumMismatch);
    EXPECT_FALSE(registered);
    EXPECT_NE(fatalText([] { requireCoreInitialised(CoreInitialisationOutcome::checksumMismatch); }).find("checksums"),
              std::string::npos);

    entries.expected = {7};
    EXPECT_EQ(runCoreInitialisationCheck(entries), CoreInitialisationOutcome::ok);
    EXPECT_TRUE(registered);

    // The tables go in this order, once the check has passed.
    std::vector<std::string_view> order;
    for (const auto& registration : callbackTableRegistrations()) order.push_back(registration.interface);
    EXPECT_EQ(order, (std::vector<std::string_view>{"HostListener", "MediaSink", "SecretStore", "Signer", "ViewerListener"}));

    // The real core agrees with this side on every item.
    EXPECT_EQ(orbenvaile_client_core_contract_version(), 30u);
    EXPECT_EQ(checksumEntries().size(), kInterfaceItems.size());
    for (std::size_t i = 0; i < checksumEntries().size(); ++i) {
        EXPECT_EQ(checksumEntries()[i].entry, kInterfaceItems[i].entry);
        EXPECT_EQ(checksumEntries()[i].call(), kInterfaceItems[i].checksum) << kInterfaceItems[i].entry;
    }
}

TEST(Boundary, FailuresOfOperationsWithoutADeclaredErrorStopTheApplication) {
    // A record result with one extra byte.
    const std::string extra = fatalText([] {
        coreCallDeclaringNoError<CallPerson>("CallMachine.peer", [] {
            const Data bytes{0, 0, 0, 1, 'a', 0, 0, 0, 1, 'b', 0};
            return Codec<CallPerson>::lift(coreBufferFrom(bytes));
        });
    });
    EXPECT_EQ(extra, "CallMachine.peer: The buffer still has data after lifting its containing value");

    struct Row {
        const char* what;
        Data bytes;
        std::string fatal;
    };
    const Row rows[] = {
        {"optional tag 2", {2}, "place: Unexpected optional tag; should be 0 or 1"},
        {"case 0", {1, 0, 0, 0, 0}, "place: Raw enum value doesn't match any cases"},
        {"case past the last", {1, 0, 0, 0, 3}, "place: Raw enum value doesn't match any cases"},
        {"too short", {1, 0, 0}, "place: Reading the requested value would read past the end of the buffer"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(fatalText([&] {
                      coreCallDeclaringNoError<std::optional<CallDirection>>(
                          "place", [&] { return Codec<std::optional<CallDirection>>::lift(coreBufferFrom(row.bytes)); });
                  }),
                  row.fatal)
            << row.what;
    }

    // Status 3 stops the application in every crossing; status 1 does where no error is declared.
    EXPECT_EQ(fatalText([] {
                  CoreCallStatus status = coreCallStatus();
                  status.code = CORE_CALL_CANCELLED;
                  coreCheckCallStatus<PlatformError>(status);
              }),
              "Cancellation not supported yet");
    EXPECT_EQ(fatalText([] {
                  coreCallDeclaringNoError<int>("Signer.publicKey", [] {
                      CoreCallStatus status = coreCallStatus();
                      status.code = CORE_CALL_ERROR;
                      status.errorBuf = coreBufferFrom(Data{0, 0, 0, 1});
                      coreCheckCallStatus(status);
                      return 0;
                  });
              }),
              "Signer.publicKey: CALL_ERROR but no errorClass specified");
}

}  // namespace
}  // namespace OrbenvaileEngine

namespace OrbenvaileEngine {
namespace {

// A scripted core: asks to be polled again twice (once from another thread), then is ready.
struct ScriptedFuture {
    static inline std::vector<std::uint64_t> continuations;
    static inline int completes = 0;
    static inline int frees = 0;
    static inline std::int8_t code = CORE_CALL_SUCCESS;
    static void poll(std::uint64_t, CoreFutureContinuationCallback callback, std::uint64_t continuation) {
        continuations.push_back(continuation);
        const std::int8_t result = continuations.size() < 3 ? 1 : 0;
        if (continuations.size() == 2) {
            std::thread([=] { callback(continuation, result); }).join();
        } else {
            callback(continuation, result);
        }
    }
    static std::uint32_t complete(std::uint64_t, CoreCallStatus* status) {
        ++completes;
        status->code = code;
        if (code == CORE_CALL_ERROR) status->errorBuf = Codec<AccountError>::lower(AccountError{AccountError::NotSignedIn{}});
        return 42;
    }
    static void free(std::uint64_t) { ++frees; }
};

TEST(BoundaryAwait, PolledUntilReadyCompletedOnceFreedOnce) {
    const CoreFutureEntries<std::uint32_t> entries{ScriptedFuture::poll, ScriptedFuture::complete, ScriptedFuture::free};
    auto finish = [](CoreCallStatus& status, std::uint32_t raw) {
        coreCheckCallStatus<AccountError>(status);
        return raw;
    };
    ScriptedFuture::continuations.clear();
    ScriptedFuture::completes = 0;
    ScriptedFuture::frees = 0;
    ScriptedFuture::code = CORE_CALL_SUCCESS;
    const std::size_t waiting = coreContinuationHandleMap().size();
    // Each poll gets a continuation handle of its own: odd (the application's side), never reused.
    EXPECT_EQ(coreAwait<std::uint32_t>(1000, entries, finish), 42u);
    const std::vector<std::uint64_t> handles = ScriptedFuture::continuations;
    ASSERT_EQ(handles.size(), 3u);
    for (std::size_t i = 0; i < handles.size(); ++i) {
        EXPECT_EQ(handles[i] % 2, 1u) << handles[i];
        if (i > 0) {
            EXPECT_GT(handles[i], handles[i - 1]);
        }
    }
    EXPECT_EQ(ScriptedFuture::completes, 1);
    EXPECT_EQ(ScriptedFuture::frees, 1);
    EXPECT_EQ(coreContinuationHandleMap().size(), waiting);

    // The future is freed also when the completion raises the declared error.
    ScriptedFuture::continuations.clear();
    ScriptedFuture::code = CORE_CALL_ERROR;
    EXPECT_THROW((void)coreAwait<std::uint32_t>(1000, entries, finish), AccountError);
    EXPECT_EQ(ScriptedFuture::frees, 2);

    // A continuation handle that is no longer in the map resumes nothing.
    testing::internal::CaptureStdout();
    coreFutureContinuationCallback(handles.back(), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("invalid handle"), std::string::npos);
}

}  // namespace
}  // namespace OrbenvaileEngine
