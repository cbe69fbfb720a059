// For tests: a desktop keyring of the test's own. A dbus-daemon on a socket in a temporary
// folder (no activatable services, so nothing starts behind the test's back), or a bus the test
// already has, and gnome-keyring-daemon on it, with its keyrings in the same folder, created and unlocked with a
// known password. Both end with the fixture, or with the test process however it ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace orbenvaile::testing {

class PrivateKeyring {
public:
    explicit PrivateKeyring(std::string password = "orbenvaile-test-password");
    // The keyring alone, on a bus the test already has (a program's private session bus).
    PrivateKeyring(std::string password, std::string busAddress);
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    // Empty when the bus and the keyring answer; else why not (for GTEST_SKIP).
    const std::string& problem() const { return problem_; }
    // The private bus; it stays up while the keyring is stopped.
    const std::string& busAddress() const { return busAddress_; }
    const std::string& folder() const { return folder_; }

    // Points this process's session bus (DBUS_SESSION_BUS_ADDRESS) at the private bus until the
    // fixture ends; libsecret always uses the session bus. Call before anything connects.
    void becomeSessionBus();

    // Ends the keyring daemon (SIGKILL: as a crash would) and waits for it.
    void kill();
    // Stops and continues the keyring daemon (SIGSTOP, SIGCONT): a keyring that hangs.
    void freeze();
    void thaw();
    // Starts the keyring daemon again on the same keyrings and unlocks them; false when it does not
    // answer within a few seconds.
    bool restart();
    // Locks the default collection, as a person does from their keyring manager.
    bool lockDefault();

    // Runs secret-tool with `arguments` against this keyring; its standard output and error.
    std::string secretTool(const std::vector<std::string>& arguments) const;

private:
    bool startBus();
    bool startKeyring();
    bool answers() const;

    std::string password_;
    std::string folder_;
    std::string busAddress_;
    std::string problem_;
    pid_t bus_ = -1;
    bool exported_ = false;
    bool hadSessionBus_ = false;
    std::string previousSessionBus_;
    pid_t keyring_ = -1;
};

// A monitor of the private bus that counts the calls the bus has routed to the keyring, so a test
// knows its call is on the way to a keyring that has not answered it (one frozen, say).
class KeyringCallWatch {
public:
    explicit KeyringCallWatch(const PrivateKeyring& keyring);
    ~KeyringCallWatch();
    KeyringCallWatch(const KeyringCallWatch&) = delete;
    KeyringCallWatch& operator=(const KeyringCallWatch&) = delete;

    // Empty while the bus lets the watch see its messages; else why not.
    const std::string& problem() const { return problem_; }
    // True once `count` calls have been routed to the keyring since the watch began; false when
    // fewer came within `limit`.
    bool waitForCalls(std::size_t count, std::chrono::milliseconds limit);

    struct Counts;

private:
    void* bus_ = nullptr;  // the monitor's GDBusConnection
    std::shared_ptr<Counts> counts_;
    std::string problem_;
};

}  // namespace orbenvaile::testing
