// Core handles: each is the address of a holder of one object and its reference count. Live
// holders are kept in one table, so that a handle that was never given out, was freed already or
// names an object of another type is refused with a message instead of being followed.
#include <cstdlib>
#include <cstdio>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "orbenvaile/client/boundary/runtime.hpp"

namespace orbenvaile::client::boundary {
namespace {

struct Holder {
    std::shared_ptr<void> object;
    std::type_index type;
    std::int64_t references = 1;
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, Holder*> live;
};

Registry& registry() {
    static Registry* r = new Registry();  // outlives every static that may free a handle
    return *r;
}

class StaleHandle : public std::runtime_error {
public:
    StaleHandle() : std::runtime_error("the handle names no live object of this type") {}
};

// The holder behind `handle`, with the registry locked by the caller.
Holder& find(Registry& r, std::uint64_t handle, std::type_index type) {
    auto it = r.live.find(handle);
    if (it == r.live.end() || it->second->type != type) throw StaleHandle();
    return *it->second;
}

// Drops one reference; the holder goes with the last. The object is handed back, so that it is
// let go after the registry's lock is released (its end may call back into the core).
std::shared_ptr<void> drop(Registry& r, std::uint64_t handle, Holder& holder, bool keep_object) {
    std::shared_ptr<void> object = keep_object ? holder.object : nullptr;
    if (--holder.references == 0) {
        if (!keep_object) object = std::move(holder.object);
        r.live.erase(handle);
        delete &holder;
    }
    return object;
}

}  // namespace

namespace detail {

std::uint64_t new_holder(std::shared_ptr<void> object, std::type_index type) {
    if (!object) throw std::logic_error("no object to hand out");
    auto* holder = new Holder{std::move(object), type};
    const auto handle = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(holder));
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.live.emplace(handle, holder);
    return handle;
}

std::shared_ptr<void> consume_holder(std::uint64_t handle, std::type_index type) {
    Registry& r = registry();
    std::shared_ptr<void> mismatched;
    {
        std::lock_guard lock(r.mutex);
        auto it = r.live.find(handle);
        if (it == r.live.end()) throw StaleHandle();
        // A live handle of another type is still the reference the call consumes.
        if (it->second->type == type) return drop(r, handle, *it->second, true);
        mismatched = drop(r, handle, *it->second, false);
    }
    throw StaleHandle();
}

std::uint64_t clone_holder(std::uint64_t handle, std::type_index type) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    Holder& holder = find(r, handle, type);
    if (holder.references == std::numeric_limits<std::int64_t>::max()) {
        std::fputs("orbenvaile core: a reference count would pass its largest value\n", stderr);
        std::abort();
    }
    ++holder.references;
    return handle;
}

void release_holder(std::uint64_t handle, std::type_index type) {
    std::shared_ptr<void> last;
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        last = drop(r, handle, find(r, handle, type), false);
    }
}

}  // namespace detail

bool bool_arg(std::int8_t byte, std::string_view name) {
    auto value = model::lift_bool(byte);
    if (!value) throw model::ArgumentFailure(name, value.error());
    return *value;
}

std::string text_arg(CoreBuffer& buf, std::string_view name) {
    auto value = model::lift_string(take_buffer(buf));
    if (!value) throw model::ArgumentFailure(name, value.error());
    return std::move(value).value();
}

void wipe_and_release(CoreBuffer buf, void (*release)(CoreBuffer) noexcept) noexcept {
    if (model::core_buffer_invalid_reason(buf) != nullptr) return;
    if (buf.data != nullptr) crypto::wipe(buf.data, static_cast<std::size_t>(buf.capacity));
    release(buf);
}

SecretText secret_text_arg(CoreBuffer& given, std::string_view name) {
    const CoreBuffer buf = take_buffer(given);
    if (const char* why = model::core_buffer_invalid_reason(buf)) throw model::ArgumentFailure(name, {why});
    const ByteView bytes(buf.data, static_cast<std::size_t>(buf.len));
    SecretText text{std::string(as_text(bytes))};
    auto checked = model::check_utf8(bytes);
    wipe_and_release(buf);
    if (!checked) throw model::ArgumentFailure(name, checked.error());
    return text;
}

crypto::SecretBytes secret_bytes_arg(CoreBuffer& given, std::string_view name) {
    const CoreBuffer buf = take_buffer(given);
    if (const char* why = model::core_buffer_invalid_reason(buf)) throw model::ArgumentFailure(name, {why});
    model::CoreReader reader(ByteView(buf.data, static_cast<std::size_t>(buf.len)));
    std::size_t n = 0;
    ByteView bytes;
    model::ReadStatus read = reader.count(n);
    if (read) read = reader.take(n, bytes);
    if (read && !reader.empty()) read = Err{model::junk_left(reader.remaining())};
    crypto::SecretBytes value(read ? bytes : ByteView{});
    wipe_and_release(buf);
    if (!read) throw model::ArgumentFailure(name, read.error());
    return value;
}

std::size_t live_handles_for_testing() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.live.size();
}

}  // namespace orbenvaile::client::boundary
