// What a host engine's operations and its task share: the host machine behind one mutex, the
// task's wake-up, and the engine clock's start.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "orbenvaile/client/io/runtime.hpp"
#include "orbenvaile/client/rt/notifier.hpp"
#include "orbenvaile/session/host_machine.hpp"
#include "orbenvaile/session/relay_registration.hpp"

namespace orbenvaile::client::engine {

struct HostShared {
    HostShared(session::HostConfig config, session::HostSigner signer) : machine(std::move(config), std::move(signer)) {}

    std::optional<std::string> download_folder;  // set before the task starts, then only read

    std::mutex mutex;
    // Guarded by `mutex`:
    session::HostMachine machine;
    std::optional<session::RelayRegistration> registration;  // present with a rendezvous
    std::optional<std::string> account_uid;
    bool stopped = false;
    bool rebind_requested = false;
    std::optional<std::string> failure_for_testing;  // the task fails with it at its next turn
    // Each direct control connection's peer as "address:port" (IPv6 in brackets), by connection id.
    std::map<std::uint64_t, std::string> peer_addresses;

    // The machine names a viewer by its IP address alone (its rules and log lines group by it);
    // outside the engine a direct viewer is named with its port too. Called with `mutex` held.
    model::ViewerInfo addressed(model::ViewerInfo info) const {
        const session::HostViewer* viewer = machine.viewer(info.session);
        if (!viewer) return info;
        const auto it = peer_addresses.find(viewer->connection);
        if (it != peer_addresses.end()) info.remote_address = it->second;
        return info;
    }

    const io::Instant started = std::chrono::steady_clock::now();
    // Moves the engine clock ahead, for tests of long silences.
    std::atomic<std::uint64_t> skipped_us{0};

    // The task's wake-up: one pending signal, given after the mutex is released. `poke` also
    // carries the task's other sources (its inbox, sockets and timer); `woken` tells this one apart.
    std::atomic<bool> woken{false};
    const std::shared_ptr<rt::Notifier> poke = std::make_shared<rt::Notifier>();
    void signal() {
        woken = true;
        poke->notify();
    }

    std::uint64_t now_us() const { return io::now_us(started) + skipped_us.load(); }
    // The instant the engine clock counts from.
    io::Instant clock_base() const { return started - std::chrono::microseconds(skipped_us.load()); }
};

}  // namespace orbenvaile::client::engine
