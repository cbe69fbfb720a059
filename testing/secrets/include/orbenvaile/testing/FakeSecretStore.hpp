// For tests: a secret store in memory that fails on cue, per operation, with a fixed reason.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "OrbenvaileEngine/platform/SecretStore.hpp"

namespace orbenvaile::testing {

class FakeSecretStore final : public OrbenvaileEngine::platform::SecretStore {
public:
    using Bytes = OrbenvaileEngine::platform::SecretBytes;

    std::optional<Bytes> load(std::string_view name) override {
        std::lock_guard lock(mutex_);
        ++loads;
        if (failLoads) fail();
        auto it = items_.find(std::string(name));
        if (it == items_.end()) return std::nullopt;
        return it->second;
    }
    void save(std::string_view name, const Bytes& value) override {
        std::lock_guard lock(mutex_);
        ++saves;
        if (failSaves) fail();
        items_[std::string(name)] = value;
    }
    void remove(std::string_view name) override {
        std::lock_guard lock(mutex_);
        if (failRemoves) fail();
        items_.erase(std::string(name));
    }

    // Direct access that never fails.
    std::optional<Bytes> peek(const std::string& name) const {
        std::lock_guard lock(mutex_);
        auto it = items_.find(name);
        if (it == items_.end()) return std::nullopt;
        return it->second;
    }
    void put(const std::string& name, Bytes value) {
        std::lock_guard lock(mutex_);
        items_[name] = std::move(value);
    }
    static Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

    bool failLoads = false;
    bool failSaves = false;
    bool failRemoves = false;
    int loads = 0;
    int saves = 0;

private:
    [[noreturn]] static void fail() {
        throw OrbenvaileEngine::PlatformError{OrbenvaileEngine::PlatformError::Failed{"secret files: refused on cue"}};
    }
    mutable std::mutex mutex_;
    std::map<std::string, Bytes> items_;
};

}  // namespace orbenvaile::testing
