#include "OrbenvaileEngine/platform/StandardSecretStores.hpp"

#include <cstdlib>
#include <mutex>

#include "OrbenvaileEngine/platform/SecretFiles.hpp"
#include "OrbenvaileEngine/platform/UserFolders.hpp"

namespace OrbenvaileEngine::platform {

namespace {

std::mutex& installedMutex() {
    static std::mutex mutex;
    return mutex;
}

SecretStoreMaker& installed() {
    static SecretStoreMaker maker;
    return maker;
}

}  // namespace

void installStandardSecretStores(SecretStoreMaker maker) {
    std::lock_guard lock(installedMutex());
    installed() = std::move(maker);
}

std::shared_ptr<SecretStore> standardSecretStore(const std::string& service) {
    SecretStoreMaker maker;
    {
        std::lock_guard lock(installedMutex());
        maker = installed();
    }
    if (maker) return maker(service);
    const auto home = homeFolder(std::getenv("HOME"));
    const auto root = SecretFileStore::standardRoot(std::getenv("XDG_DATA_HOME"), home ? home->c_str() : nullptr);
    if (!root) return nullptr;
    return std::make_shared<SecretFileStore>(*root, service);
}

}  // namespace OrbenvaileEngine::platform
