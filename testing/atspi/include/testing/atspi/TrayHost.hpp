// Stands in for the desktop's tray host on the test's session bus: with a status-notifier watcher
// there, Qt exports the program's tray icon and its menu over D-Bus, and the test clicks the
// menu's entries by their labels, as a panel would.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "testing/shell/PrivateBus.hpp"

namespace testing::atspi {

class TrayHost {
public:
    explicit TrayHost(const testing::shell::PrivateBus& bus);
    // False when the watcher's name could not be taken.
    bool up() const { return owned_; }
    // The bus name of the first icon registered since the last `forgetItem`, once one is (empty
    // after `timeout`).
    std::string waitForItem(std::chrono::milliseconds timeout);
    // Drops the icon known so far: a restarted program registers a new one.
    void forgetItem();
    // Every icon registered so far, in order; `use` points the clicks at one of them, where several
    // copies of a program are up.
    std::vector<std::string> items();
    void use(const std::string& item) { item_ = item; }
    // Clicks the entry labelled `label` of that icon's menu; `why` says what failed.
    bool click(const std::string& label, std::string& why);

private:
    testing::shell::StandIn watcher_;  // outlives the server, which answers on its behalf
    testing::shell::StandInServer server_;
    bool owned_ = false;
    std::string item_;
    std::size_t seen_ = 0;  // registrations before this one belong to earlier runs
};

}  // namespace testing::atspi
