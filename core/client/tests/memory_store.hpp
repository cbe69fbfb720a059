// A secret store in memory whose loads and saves can be made to fail.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "orbenvaile/client/identity/session.hpp"

namespace orbenvaile::client::testing {

class MemoryStore : public engine::SecretStore {
public:
    Result<std::optional<Bytes>, model::PlatformError> load(std::string_view name) override {
        std::lock_guard lock(mutex_);
        if (fail_load) return Err(failed(*fail_load));
        const auto it = items.find(std::string(name));
        if (it == items.end()) return std::optional<Bytes>();
        return std::optional<Bytes>(it->second);
    }
    Status<model::PlatformError> save(std::string_view name, ByteView bytes) override {
        std::lock_guard lock(mutex_);
        if (fail_save) return Err(failed(*fail_save));
        items[std::string(name)] = Bytes(bytes.begin(), bytes.end());
        return Ok{};
    }
    Status<model::PlatformError> remove(std::string_view name) override {
        std::lock_guard lock(mutex_);
        items.erase(std::string(name));
        return Ok{};
    }
    std::optional<std::string> text(std::string_view name) {
        std::lock_guard lock(mutex_);
        const auto it = items.find(std::string(name));
        if (it == items.end()) return std::nullopt;
        return std::string(as_text(it->second));
    }
    void put(std::string_view name, std::string_view text) {
        std::lock_guard lock(mutex_);
        items[std::string(name)] = Bytes(text.begin(), text.end());
    }

    std::map<std::string, Bytes> items;
    std::optional<std::string> fail_load;
    std::optional<std::string> fail_save;

private:
    static model::PlatformError failed(std::string reason) {
        return model::PlatformError{model::PlatformError::Failed{std::move(reason)}};
    }
    std::mutex mutex_;
};

}  // namespace orbenvaile::client::testing
