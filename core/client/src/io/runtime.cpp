#include "orbenvaile/client/io/runtime.hpp"

#include <asio/error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <cstdlib>
#include <system_error>
#include <memory>
#include <mutex>

namespace orbenvaile::client::io {

namespace {

rt::Runtime* cell = nullptr;
std::atomic<bool> refused[2] = {false, false};
std::atomic<bool> stopped{false};

void quiesce_at_exit() {
    stopped = true;
    cell->quiesce();
}

}  // namespace

Result<rt::Runtime*, std::string> engine_runtime() {
    // Never destroyed: the workers run until the process ends, and are stopped at its end before
    // anything made earlier is destroyed. The error categories that handlers compare against are
    // made first, so that they are among those.
    if (start_refused_for_testing(RefuseStartsForTesting::What::runtime))
        return Err("the engine's runtime starts: " + RefuseStartsForTesting::system_refusal());
    static std::mutex cell_mutex;
    std::lock_guard lock(cell_mutex);
    if (cell == nullptr) {
        (void)asio::error::get_misc_category();
        (void)asio::error::get_netdb_category();
        (void)asio::error::get_addrinfo_category();
        (void)asio::system_category();
        auto started = rt::Runtime::start();
        if (!started.ok()) return Err(std::move(started.error()));
        cell = started.value().release();
        std::atexit(quiesce_at_exit);
    }
    return cell;
}

bool engine_runtime_stopped() { return stopped; }

RefuseStartsForTesting::RefuseStartsForTesting(What what) : what_(what) { refused[static_cast<int>(what)] = true; }
RefuseStartsForTesting::~RefuseStartsForTesting() { refused[static_cast<int>(what_)] = false; }

std::string RefuseStartsForTesting::system_refusal() {
    return std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)).what();
}

bool start_refused_for_testing(RefuseStartsForTesting::What what) { return refused[static_cast<int>(what)]; }

std::uint64_t now_us(Instant base) {
    const auto now = std::chrono::steady_clock::now();
    if (now <= base) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - base).count());
}

Instant at(Instant base, std::uint64_t deadline_us) {
    return base + std::chrono::microseconds(static_cast<std::chrono::microseconds::rep>(deadline_us));
}

asio::awaitable<void> sleep_until(Instant base, std::optional<std::uint64_t> deadline_us) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_at(deadline_us ? at(base, *deadline_us) : Instant::max());
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace orbenvaile::client::io
