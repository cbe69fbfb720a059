// How the core's exported entries work: each runs its body so that nothing thrown leaves it (a
// failure that is not the entry's declared error becomes status 2 with its message), lifts its
// arguments, and names objects by handles. A core handle is the address of a reference-counted
// holder of one object (even, never 0); a callback handle (odd) names an application object,
// which the core holds through a proxy that calls the application's registered table.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "orbenvaile/client/engine/callbacks.hpp"
#include "orbenvaile/crypto/crypto.hpp"
#include "orbenvaile/model/codec.hpp"
#include "orbenvaile/model/core_call.hpp"
#include "orbenvaile/model/record_codecs.hpp"
#include "orbenvaile_core.h"

namespace orbenvaile::client::boundary {

// A failure that ends the core work that met it (a delivery thread, a task, an entry): a callback
// without a declared error that failed, or a table that was never registered.
class CoreFatal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

template <class R>
R nothing() {
    if constexpr (!std::is_void_v<R>) return R{};
}

// Runs an entry's body; anything thrown becomes status 2 and the entry returns nothing.
template <class R, class F>
R run(CoreCallStatus* status, F&& body) noexcept {
    if constexpr (std::is_void_v<R>) {
        model::core_call(status, 0, [&] {
            std::forward<F>(body)();
            return 0;
        });
    } else {
        return model::core_call(status, R{}, std::forward<F>(body));
    }
}

// Status 1 with the declared error in the error buffer.
template <class E>
void fail(CoreCallStatus* status, const E& error) {
    status->code = CORE_CALL_ERROR;
    status->errorBuf = model::lower(error);
}

// --- Arguments -------------------------------------------------------------------------------

// Wipes a buffer that held a secret, then frees it (through `release`, which a test may replace
// to look at what is freed); a buffer that is no buffer of ours is left.
void wipe_and_release(CoreBuffer buf, void (*release)(CoreBuffer) noexcept = model::core_buffer_release) noexcept;

// The buffers an entry was given: each is taken (and cleared here) as its argument is lifted;
// whatever an entry that fails early has not taken yet is wiped (it may be a secret) and freed.
class EntryBuffers {
public:
    EntryBuffers(std::initializer_list<CoreBuffer*> buffers) : buffers_(buffers) {}
    EntryBuffers(const EntryBuffers&) = delete;
    EntryBuffers& operator=(const EntryBuffers&) = delete;
    ~EntryBuffers() {
        for (CoreBuffer* b : buffers_) wipe_and_release(*b);
    }

private:
    std::vector<CoreBuffer*> buffers_;
};

inline CoreBuffer take_buffer(CoreBuffer& buf) { return std::exchange(buf, CoreBuffer{0, 0, nullptr}); }

bool bool_arg(std::int8_t byte, std::string_view name);
std::string text_arg(CoreBuffer& buf, std::string_view name);

template <class T>
T arg(CoreBuffer& buf, std::string_view name) {
    return model::lift_argument<T>(take_buffer(buf), name);
}

// A text that holds a secret: its buffer is wiped before it is freed, and so is the text.
class SecretText {
public:
    explicit SecretText(std::string text) : text_(std::move(text)) {}
    SecretText(SecretText&& o) noexcept : text_(std::move(o.text_)) { o.text_.clear(); }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { crypto::wipe(text_.data(), text_.size()); }
    std::string_view view() const { return text_; }
    // For a receiver that keeps the text and wipes it itself.
    std::string take() && { return std::move(text_); }

private:
    std::string text_;
};
SecretText secret_text_arg(CoreBuffer& buf, std::string_view name);

// A whole value read from a buffer that held a secret; the buffer is wiped and freed either way.
template <class T>
Result<T, model::ReadFailure> lift_secret(CoreBuffer buf) {
    if (auto s = model::check_buffer(buf); !s) return Err{std::move(s).error()};
    auto value = model::decode<T>(ByteView(buf.data, static_cast<std::size_t>(buf.len)));
    wipe_and_release(buf);
    return value;
}
// Bytes that hold a secret (a length-prefixed byte string); the buffer is wiped before it is freed.
crypto::SecretBytes secret_bytes_arg(CoreBuffer& buf, std::string_view name);

// --- Handles ---------------------------------------------------------------------------------

namespace detail {
std::uint64_t new_holder(std::shared_ptr<void> object, std::type_index type);
// Takes the object out of one reference of the holder (which goes with its last reference).
std::shared_ptr<void> consume_holder(std::uint64_t handle, std::type_index type);
std::uint64_t clone_holder(std::uint64_t handle, std::type_index type);
void release_holder(std::uint64_t handle, std::type_index type);

template <class T>
inline constexpr bool is_callback = std::is_same_v<T, engine::HostListener> || std::is_same_v<T, engine::ViewerListener> ||
                                    std::is_same_v<T, engine::MediaSink> || std::is_same_v<T, engine::SecretStore> ||
                                    std::is_same_v<T, engine::Signer>;
}  // namespace detail

// An application object held by the core: answers a new callback handle for the same object.
class Foreign {
public:
    virtual ~Foreign() = default;
    virtual std::uint64_t foreign_clone() = 0;
};

// A proxy for the application object behind an odd handle; the proxy owns that handle.
std::shared_ptr<engine::HostListener> make_proxy(std::uint64_t handle, engine::HostListener*);
std::shared_ptr<engine::ViewerListener> make_proxy(std::uint64_t handle, engine::ViewerListener*);
std::shared_ptr<engine::MediaSink> make_proxy(std::uint64_t handle, engine::MediaSink*);
std::shared_ptr<engine::SecretStore> make_proxy(std::uint64_t handle, engine::SecretStore*);
std::shared_ptr<engine::Signer> make_proxy(std::uint64_t handle, engine::Signer*);

// A new core handle standing for one reference to `object`.
template <class T>
std::uint64_t give_object(std::shared_ptr<T> object) {
    return detail::new_holder(std::move(object), typeid(T));
}

// The object behind a handle passed to an entry, which consumes the reference it stands for.
template <class T>
std::shared_ptr<T> take(std::uint64_t handle) {
    if constexpr (detail::is_callback<T>) {
        if (handle % 2 == 1) return make_proxy(handle, static_cast<T*>(nullptr));
    }
    return std::static_pointer_cast<T>(detail::consume_holder(handle, typeid(T)));
}

// A callback object passed as an argument: a proxy for an odd handle, the core's own object for an
// even one.
template <class T>
std::shared_ptr<T> receive(std::uint64_t handle) {
    return take<T>(handle);
}

// An optional callback object in a buffer: 0, or 1 and the handle in 8 bytes, big-endian; null
// for none.
template <class T>
std::shared_ptr<T> receive_optional(CoreBuffer& buf, std::string_view name) {
    const CoreBuffer taken = take_buffer(buf);
    if (const char* why = model::core_buffer_invalid_reason(taken)) throw model::ArgumentFailure(name, {why});
    model::CoreReader reader(ByteView(taken.data, static_cast<std::size_t>(taken.len)));
    std::uint8_t tag = 0;
    std::uint64_t handle = 0;
    model::ReadStatus read = model::Codec<std::uint8_t>::read(reader, tag);
    if (read && tag == 1) read = model::Codec<std::uint64_t>::read(reader, handle);
    if (read && tag > 1) read = Err{model::ReadFailure{"unexpected tag byte for Option"}};
    if (read && !reader.empty()) read = Err{model::junk_left(reader.remaining())};
    model::core_buffer_release(taken);
    if (!read) throw model::ArgumentFailure(name, read.error());
    return tag == 1 ? receive<T>(handle) : nullptr;
}

template <class T>
std::uint64_t clone(std::uint64_t handle) {
    return detail::clone_holder(handle, typeid(T));
}

template <class T>
void release(std::uint64_t handle) {
    detail::release_holder(handle, typeid(T));
}

// A callback object handed to the application: an application object goes back as a new
// callback handle for itself, a core object as a new core handle.
template <class T>
std::uint64_t give_out(std::shared_ptr<T> object) {
    if (!object) throw std::logic_error("no object to hand out");
    if (auto* foreign = dynamic_cast<Foreign*>(object.get())) return foreign->foreign_clone();
    return give_object<T>(std::move(object));
}

// An optional callback object in a buffer: 0, or 1 and the handle in 8 bytes, big-endian.
template <class T>
CoreBuffer give_out_optional(std::shared_ptr<T> object) {
    model::CoreWriter w;
    w.append_be<std::uint8_t>(object ? 1 : 0);
    if (object) w.append_be<std::uint64_t>(give_out<T>(std::move(object)));
    return w.release();
}

// --- Callback tables -------------------------------------------------------------------------

void register_table(const CoreVTableHostListener* table);
void register_table(const CoreVTableMediaSink* table);
void register_table(const CoreVTableSecretStore* table);
void register_table(const CoreVTableSigner* table);
void register_table(const CoreVTableViewerListener* table);

// Live core handles, for tests that check that nothing is left behind.
std::size_t live_handles_for_testing();

}  // namespace orbenvaile::client::boundary
