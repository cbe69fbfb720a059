// The Linux secret store: $XDG_DATA_HOME/orbenvaile/secrets/<service>/ (0700), one file (0600)
// per item, named by the item's name in lower-case hex so no name can leave the folder. A save
// writes a temporary file, flushes it, renames it over the item and flushes the folder. Reads of
// an item never see a half-written value. A folder that belongs to another user or that others
// can write is refused, for reads too.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "OrbenvaileEngine/platform/SecretStore.hpp"

namespace OrbenvaileEngine::platform {

class SecretFileStore final : public SecretStore {
public:
    // The items of `service` under `root` (the "secrets" folder). Nothing is made until a save.
    SecretFileStore(std::filesystem::path root, std::string service);

    // $XDG_DATA_HOME/orbenvaile/secrets (absolute XDG_DATA_HOME, else $HOME/.local/share);
    // none when neither gives a folder.
    static std::optional<std::filesystem::path> standardRoot(const char* xdgDataHome, const char* home);

    std::optional<SecretBytes> load(std::string_view name) override;
    void save(std::string_view name, const SecretBytes& value) override;
    void remove(std::string_view name) override;

    // The names of the items kept, in no fixed order; none when the folder is missing. Throws
    // PlatformError when the folder cannot be read.
    std::vector<std::string> names() const;

    const std::filesystem::path& folder() const { return folder_; }
    // The file that holds `name`; an empty name throws PlatformError.
    std::filesystem::path itemPath(std::string_view name) const;

private:
    std::filesystem::path folder_;
};

}  // namespace OrbenvaileEngine::platform
