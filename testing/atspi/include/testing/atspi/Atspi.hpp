// A small driver over libatspi for end-to-end tests of the real program: a private session bus
// and accessibility bus for the test, the program's application found by name, nodes by role and
// accessible name, actions pressed, text and states read. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/shell/PrivateBus.hpp"
#include "testing/shell/Process.hpp"

typedef struct _AtspiAccessible AtspiAccessible;

namespace testing::atspi {

using namespace std::chrono_literals;

// Roles the tests look for (the accessibility bus's own numbering stays inside the driver).
enum class Role { any, frame, dialog, pushButton, checkBox, text, label, menuItem, window };

// One node of a program's tree; holds a reference while it lives.
class Node {
public:
    Node() = default;
    explicit Node(AtspiAccessible* adopted);
    Node(const Node& other);
    Node& operator=(const Node& other);
    ~Node();
    explicit operator bool() const { return raw_ != nullptr; }

    std::string name() const;
    Role role() const;
    std::string roleName() const;
    std::vector<Node> children() const;
    // Whether the node shows a check mark, and whether it takes input.
    bool checked() const;
    bool enabled() const;
    bool showing() const;
    // Whether it has the keyboard focus.
    bool focused() const;
    // The process the node belongs to, or -1.
    pid_t processId() const;
    // The node's text (its Text interface), else its name.
    std::string text() const;
    // Runs the first action named like one of `names` ("Press", "Toggle", "click"); false when
    // the node has none or the program refused.
    bool act(const std::vector<std::string>& names = {"Press", "press", "click", "Toggle", "toggle"}) const;
    // Replaces the text of an editable node.
    bool setText(const std::string& text) const;
    // The first node below this one (depth first, at most `limit` nodes looked at) that matches.
    Node find(Role role, const std::string& name, int limit = 5000) const;
    // The first node below this one that `match` takes.
    Node findIf(const std::function<bool(const Node&)>& match, int limit = 5000) const;
    // Where the node lies on its screen: x, y, width, height; all 0 when it has no place.
    struct Box {
        int x = 0, y = 0, width = 0, height = 0;
    };
    Box extents() const;
    // One line per node of the tree below, for failure messages.
    std::string dump(int depth = 0, int limit = 400) const;

    AtspiAccessible* raw() const { return raw_; }

private:
    AtspiAccessible* raw_ = nullptr;
};

// The test's buses: a private session bus (dbus-daemon) and the accessibility bus that
// at-spi-bus-launcher starts on it. The test process joins both; programs started with `env()`
// do too.
class Session {
public:
    // None when a tool is missing or a bus did not come up, or for a second session in one
    // process; `why` then says which.
    static std::unique_ptr<Session> start(const std::string& display, std::string& why);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // DBUS_SESSION_BUS_ADDRESS, DISPLAY and Qt's switch to always speak to the accessibility bus.
    std::vector<std::string> env() const;
    const testing::shell::PrivateBus& bus() const { return *bus_; }

    // The application named `name` once it shows on the accessibility bus.
    Node application(const std::string& name, std::chrono::milliseconds timeout = 30s) const;
    // The one of that name that process `pid` runs, where several copies of a program are up.
    Node application(const std::string& name, pid_t pid, std::chrono::milliseconds timeout = 30s) const;
    // The desktop, whose children are the applications on the bus.
    Node desktop() const;
    // A node below `root` with this role and name once it appears.
    Node waitFor(const Node& root, Role role, const std::string& name, std::chrono::milliseconds timeout = 15s) const;

private:
    Session() = default;
    std::unique_ptr<testing::shell::PrivateBus> bus_;
    std::unique_ptr<testing::shell::TempFolder> runtime_;
    std::string display_;
    pid_t launcher_ = -1;
};

// Polls `done` (letting the accessibility bus's messages in between) until it holds or `timeout`
// passes.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step = 100ms);

// Gives a program this long to answer each question (libatspi's 800 ms by default): a program
// built with sanitizers, among many tests at once, can take longer to carry out a press, which
// then read as failed though it happened. Called once libatspi is up.
void answerPatiently();

}  // namespace testing::atspi
