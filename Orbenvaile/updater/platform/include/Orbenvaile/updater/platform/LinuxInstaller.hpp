// Replaces this copy of the program the way a person installed it. A program unpacked into a
// folder of its own that the person owns (~/Applications/Orbenvaile, ~/.local/opt/orbenvaile) is
// replaced in place: the new copy is unpacked beside it and swapped in on relaunch or at quit. A
// copy anywhere else (a system package, a shared prefix) is never touched.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Orbenvaile/updater/Updater.hpp"

namespace Orbenvaile::updater::platform {

class LinuxInstaller final : public UpdateInstaller {
public:
    struct Options {
        std::filesystem::path program;    // the running program, resolved
        std::filesystem::path downloads;  // where archives are downloaded to
        std::optional<std::filesystem::path> home;
        // Ends this process and starts `program`, the swapped-in copy.
        std::function<void(const std::filesystem::path& program)> relaunch;
    };

    explicit LinuxInstaller(Options options);

    // The folder that holds the program: its own folder, or the one above when that is "bin".
    static std::filesystem::path installRoot(const std::filesystem::path& program);
    // Where the new copy is unpacked: a hidden folder beside the root.
    std::filesystem::path stagingFolder() const;

    bool installsInPlace() const override;
    std::filesystem::path downloadFolder() const override { return options_.downloads; }
    std::optional<std::string> stage(int archive) override;
    std::optional<std::string> swap() override;
    void relaunch() override;

private:
    Options options_;
    std::filesystem::path root_;
};

// Unpacks the zip archive in the open file `archive` (read from its start; the descriptor stays
// open) into `into` (made anew). Entries that would land outside it, links and devices are
// refused. None: it worked.
std::optional<std::string> unpackZip(int archive, const std::filesystem::path& into);

}  // namespace Orbenvaile::updater::platform

namespace Orbenvaile::updater::platform {

// Starts `program` with `arguments` in place of this process once it has exited cleanly (after
// main returned, so the single-instance lock and the relaunch marker are gone by then).
void relaunchAtExit(std::filesystem::path program, std::vector<std::string> arguments);

}  // namespace Orbenvaile::updater::platform
