// The core's side of application-made callback objects: the registered tables, and the proxies
// through which the core calls the application's listeners, media sinks, stores and signers.
#include <atomic>

#include "orbenvaile/client/boundary/runtime.hpp"

namespace orbenvaile::client::boundary {
namespace {

template <class Table>
std::atomic<const Table*>& slot() {
    static std::atomic<const Table*> table{nullptr};
    return table;
}

template <class Table>
const Table& table_of(const char* interface) {
    const Table* table = slot<Table>().load(std::memory_order_acquire);
    if (table == nullptr) throw CoreFatal(std::string("the callback table of ") + interface + " was never set");
    return *table;
}

CoreCallStatus fresh_status() { return CoreCallStatus{CORE_CALL_SUCCESS, {0, 0, nullptr}}; }

// The error buffer's bytes as text; the buffer is freed.
std::string take_message(CoreBuffer& buf) {
    std::string text;
    if (model::core_buffer_invalid_reason(buf) == nullptr && buf.data != nullptr) {
        text.assign(reinterpret_cast<const char*>(buf.data), static_cast<std::size_t>(buf.len));
    }
    model::core_buffer_release(buf);
    buf = CoreBuffer{0, 0, nullptr};
    return text;
}

// A method without a declared error: any status but success ends the core work that called it.
void check_no_error(CoreCallStatus& status, const char* method) {
    if (status.code == CORE_CALL_SUCCESS) return;
    const bool typed = status.code == CORE_CALL_ERROR;
    const std::string message = take_message(status.errorBuf);
    if (typed) throw CoreFatal(std::string("the callback ") + method + " returned an unexpected error");
    throw CoreFatal(std::string("the callback ") + method + " failed: " + message);
}

model::PlatformError failed(std::string reason) { return model::PlatformError{model::PlatformError::Failed{std::move(reason)}}; }

// A method that declares PlatformError: every failure becomes one. On success `read` lifts the result.
template <class T, class Read>
Result<T, model::PlatformError> platform_result(CoreCallStatus& status, Read&& read) {
    switch (status.code) {
        case CORE_CALL_SUCCESS: {
            auto value = read();
            if (!value) return Err(failed(value.error().text));
            return std::move(value).value();
        }
        case CORE_CALL_ERROR: {
            auto error = model::lift<model::PlatformError>(status.errorBuf);
            status.errorBuf = CoreBuffer{0, 0, nullptr};
            if (!error) return Err(failed("the callback's error could not be read: " + error.error().text));
            return Err(std::move(error).value());
        }
        default:
            return Err(failed(take_message(status.errorBuf)));
    }
}

template <class Table>
class ProxyBase : public Foreign {
public:
    ProxyBase(std::uint64_t handle, const char* interface) : handle_(handle), interface_(interface) {}
    ~ProxyBase() override {
        // Without a table there is nobody to give the handle back to.
        if (const Table* table = slot<Table>().load(std::memory_order_acquire)) table->coreFree(handle_);
    }
    ProxyBase(const ProxyBase&) = delete;
    ProxyBase& operator=(const ProxyBase&) = delete;
    std::uint64_t foreign_clone() override { return table().coreClone(handle_); }

protected:
    const Table& table() const { return table_of<Table>(interface_); }
    const std::uint64_t handle_;
    const char* const interface_;
};

// Calls a table entry that takes one value and returns nothing, and must not fail.
template <class Entry, class Value>
void notify(Entry entry, std::uint64_t handle, const Value& value, const char* method) {
    CoreCallStatus status = fresh_status();
    entry(handle, model::lower(value), nullptr, &status);
    check_no_error(status, method);
}

class HostListenerProxy final : public engine::HostListener, public ProxyBase<CoreVTableHostListener> {
public:
    explicit HostListenerProxy(std::uint64_t handle) : ProxyBase(handle, "HostListener") {}
    void on_event(model::HostEvent event) override { notify(table().on_event, handle_, event, "on_event"); }
};

class ViewerListenerProxy final : public engine::ViewerListener, public ProxyBase<CoreVTableViewerListener> {
public:
    explicit ViewerListenerProxy(std::uint64_t handle) : ProxyBase(handle, "ViewerListener") {}
    void on_event(model::ViewerEvent event) override { notify(table().on_event, handle_, event, "on_event"); }
};

class MediaSinkProxy final : public engine::MediaSink, public ProxyBase<CoreVTableMediaSink> {
public:
    explicit MediaSinkProxy(std::uint64_t handle) : ProxyBase(handle, "MediaSink") {}
    void on_video(model::VideoFrame frame) override { notify(table().on_video, handle_, frame, "on_video"); }
    void on_audio(model::AudioPacket packet) override { notify(table().on_audio, handle_, packet, "on_audio"); }
    void on_camera(model::CameraFrame frame) override { notify(table().on_camera, handle_, frame, "on_camera"); }
};

class SecretStoreProxy final : public engine::SecretStore, public ProxyBase<CoreVTableSecretStore> {
public:
    explicit SecretStoreProxy(std::uint64_t handle) : ProxyBase(handle, "SecretStore") {}
    Result<std::optional<Bytes>, model::PlatformError> load(std::string_view name) override {
        const auto& t = table();
        CoreCallStatus status = fresh_status();
        CoreBuffer result{0, 0, nullptr};
        t.load(handle_, model::lower_string(name), &result, &status);
        return platform_result<std::optional<Bytes>>(status, [&] { return lift_secret<std::optional<Bytes>>(result); });
    }
    Status<model::PlatformError> save(std::string_view name, ByteView value) override {
        const auto& t = table();
        CoreCallStatus status = fresh_status();
        model::CoreWriter w;
        w.append_count(value.size());
        w.append(value.data(), value.size());
        t.save(handle_, model::lower_string(name), w.release(), nullptr, &status);
        return platform_result<Ok>(status, [] { return Result<Ok, model::ReadFailure>(Ok{}); });
    }
    Status<model::PlatformError> remove(std::string_view name) override {
        const auto& t = table();
        CoreCallStatus status = fresh_status();
        t.remove(handle_, model::lower_string(name), nullptr, &status);
        return platform_result<Ok>(status, [] { return Result<Ok, model::ReadFailure>(Ok{}); });
    }
};

class SignerProxy final : public engine::Signer, public ProxyBase<CoreVTableSigner> {
public:
    explicit SignerProxy(std::uint64_t handle) : ProxyBase(handle, "Signer") {}
    Bytes public_key() override {
        const auto& t = table();
        CoreCallStatus status = fresh_status();
        CoreBuffer result{0, 0, nullptr};
        t.public_key(handle_, &result, &status);
        check_no_error(status, "public_key");
        auto key = model::lift<Bytes>(result);
        if (!key) throw CoreFatal("the callback public_key gave a result that cannot be read: " + key.error().text);
        return std::move(key).value();
    }
    Result<Bytes, model::PlatformError> sign(ByteView message) override {
        const auto& t = table();
        CoreCallStatus status = fresh_status();
        CoreBuffer result{0, 0, nullptr};
        model::CoreWriter w;
        w.append_count(message.size());
        w.append(message.data(), message.size());
        t.sign(handle_, w.release(), &result, &status);
        return platform_result<Bytes>(status, [&] { return model::lift<Bytes>(result); });
    }
};

}  // namespace

std::shared_ptr<engine::HostListener> make_proxy(std::uint64_t handle, engine::HostListener*) {
    return std::make_shared<HostListenerProxy>(handle);
}
std::shared_ptr<engine::ViewerListener> make_proxy(std::uint64_t handle, engine::ViewerListener*) {
    return std::make_shared<ViewerListenerProxy>(handle);
}
std::shared_ptr<engine::MediaSink> make_proxy(std::uint64_t handle, engine::MediaSink*) {
    return std::make_shared<MediaSinkProxy>(handle);
}
std::shared_ptr<engine::SecretStore> make_proxy(std::uint64_t handle, engine::SecretStore*) {
    return std::make_shared<SecretStoreProxy>(handle);
}
std::shared_ptr<engine::Signer> make_proxy(std::uint64_t handle, engine::Signer*) {
    return std::make_shared<SignerProxy>(handle);
}

void register_table(const CoreVTableHostListener* table) { slot<CoreVTableHostListener>().store(table, std::memory_order_release); }
void register_table(const CoreVTableMediaSink* table) { slot<CoreVTableMediaSink>().store(table, std::memory_order_release); }
void register_table(const CoreVTableSecretStore* table) { slot<CoreVTableSecretStore>().store(table, std::memory_order_release); }
void register_table(const CoreVTableSigner* table) { slot<CoreVTableSigner>().store(table, std::memory_order_release); }
void register_table(const CoreVTableViewerListener* table) {
    slot<CoreVTableViewerListener>().store(table, std::memory_order_release);
}

}  // namespace orbenvaile::client::boundary
