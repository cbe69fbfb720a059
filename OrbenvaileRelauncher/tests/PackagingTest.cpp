// What CMake writes beside the built relauncher: its bundle information and its systemd user unit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "OrbenvaileRelauncher/BundleInfo.hpp"

namespace OrbenvaileRelauncher {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PackagingTest, InfoBesideTheProgramNamesTheBuiltApplication) {
    const fs::path program = RELAUNCHER_PATH;
    const auto target = watchTarget(contents(program.parent_path() / kInfoFileName), program.parent_path());
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->watched, ORBENVAILE_BUNDLE_ID);
    EXPECT_EQ(target->app, fs::path(APP_PATH));
}

TEST(PackagingTest, UserUnitStartsWithTheSessionAndLeavesTheAppRunning) {
    const std::string unit = contents(SERVICE_UNIT_PATH);
    for (const std::string line : {"ExecStart=" RELAUNCHER_PATH, "PartOf=graphical-session.target",
                                   "WantedBy=graphical-session.target", "Restart=on-failure", "KillMode=process"}) {
        EXPECT_NE(unit.find("\n" + line + "\n"), std::string::npos) << line;
    }
    // A reopened application would inherit any sandboxing of the relauncher.
    for (const char* directive : {"Protect", "Private", "NoNewPrivileges", "Restrict", "ReadOnlyPaths",
                                  "InaccessiblePaths", "SystemCallFilter", "CapabilityBoundingSet"}) {
        EXPECT_EQ(unit.find(std::string("\n") + directive), std::string::npos) << directive;
    }
}

TEST(PackagingTest, UserUnitPassesSystemdAnalyzeVerify) {
    if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "systemd-analyze is not installed";
    }
    // A user manager needs a runtime folder; the test gives it one of its own.
    std::string runtime = (fs::temp_directory_path() / "relauncher-unit-XXXXXX").string();
    ASSERT_NE(::mkdtemp(runtime.data()), nullptr);
    const std::string command = "XDG_RUNTIME_DIR='" + runtime + "' systemd-analyze --user verify '" +
                                std::string(SERVICE_UNIT_PATH) + "' 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::array<char, 512> chunk{};
    while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) output += chunk.data();
    const int status = ::pclose(pipe);
    fs::remove_all(runtime);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_EQ(output, "");
}

}  // namespace
}  // namespace OrbenvaileRelauncher
