// The host engine's start and lifecycle.
#include "orbenvaile/client/engine/host_engine.hpp"

#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>

#include "host_shared.hpp"
#include "host_task.hpp"
#include "signer_adapter.hpp"
#include "orbenvaile/client/engine/host_addresses.hpp"
#include "orbenvaile/client/engine/own_devices_password.hpp"
#include "orbenvaile/client/io/delivery.hpp"
#include "orbenvaile/client/io/pumps.hpp"
#include "orbenvaile/client/io/runtime.hpp"

namespace orbenvaile::client::engine {

namespace {

model::EngineError invalid(std::string reason) { return {model::EngineError::InvalidArgument{std::move(reason)}}; }
model::EngineError io_error(const std::error_code& ec) { return {model::EngineError::Io{ec.message()}}; }

std::uint64_t wall_clock_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

session::HostConfig host_config(const model::HostOptions& options, std::uint16_t udp_port) {
    session::HostConfig config;
    config.started_at_ms = wall_clock_ms();
    config.udp_port = udp_port;
    config.max_viewers = options.max_viewers;
    config.relays = options.relays;
    config.follows_viewer_relay = options.follows_viewer_relay;
    config.build = options.build;
    config.takes_files = options.download_folder.has_value() && !options.calls_only;
    config.sends_load = options.sends_load && !options.calls_only;
    if (options.audio) config.audio = session::AudioConfig{};
    config.camera = options.camera;
    config.calls_only = options.calls_only;
    return config;
}

}  // namespace

Result<std::shared_ptr<HostEngine>, model::EngineError> HostEngine::start(model::HostOptions options,
                                                                         std::shared_ptr<Signer> identity,
                                                                         std::shared_ptr<SecretStore> secrets,
                                                                         std::shared_ptr<HostListener> listener) {
    const auto control_at = parse_socket_address(options.control_address);
    if (!control_at) return Err(invalid("not an address: " + options.control_address));
    const auto udp_at = parse_socket_address(options.udp_address);
    if (!udp_at) return Err(invalid("not an address: " + options.udp_address));
    if (options.rendezvous && options.rendezvous->relay_key.size() != 32)
        return Err(invalid("the relay key is 32 bytes"));

    // Sockets belong to the runtime they are used on, so it is had first.
    auto runtime = io::engine_runtime();
    if (!runtime.ok()) return Err(model::EngineError{model::EngineError::Io{std::move(runtime.error())}});
    asio::io_context& context = runtime.value()->context();

    std::error_code ec;
    const asio::ip::tcp::endpoint control_endpoint(control_at->address(), control_at->port());
    asio::ip::tcp::acceptor acceptor(context);
    acceptor.open(control_endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(control_endpoint, ec);
    if (!ec) acceptor.listen(128, ec);
    if (ec) return Err(io_error(ec));
    asio::ip::udp::socket udp(context);
    udp.open(udp_at->protocol(), ec);
    if (!ec) io::widen_receive_buffer(udp);
    if (!ec) udp.bind(*udp_at, ec);
    if (ec) return Err(io_error(ec));  // the listener closes as it goes
    acceptor.non_blocking(true, ec);
    if (!ec) udp.non_blocking(true, ec);
    if (ec) return Err(io_error(ec));
    const auto control_local = acceptor.local_endpoint(ec);
    if (ec) return Err(io_error(ec));
    const auto udp_local = udp.local_endpoint(ec);
    if (ec) return Err(io_error(ec));

    // The machine asks for the handshake's signature inside its step, so the signer is called
    // under the engine's lock: a signer must not call back into this engine.
    auto signer = machine_signer<session::HostSigner>(identity);
    if (!signer.ok()) return Err(std::move(signer.error()));
    auto registration_signer = machine_signer<session::RegistrationSigner>(std::move(identity));
    if (!registration_signer.ok()) return Err(std::move(registration_signer.error()));
    auto shared = std::make_shared<HostShared>(host_config(options, udp_local.port()), std::move(signer.value()));
    if (options.rendezvous) {
        const auto& r = *options.rendezvous;
        shared->registration.emplace(r.relay.host, r.relay.port, r.relay_key, std::move(registration_signer.value()),
                                     shared->machine.config().started_at_ms);
    }
    shared->machine.set_can_prompt(options.can_prompt);
    if (!options.calls_only) shared->download_folder = options.download_folder;  // a phone takes calls only
    if (options.calls_only) shared->machine.set_clipboard_sharing(model::ClipboardSharing::Nobody);
    if (options.rendezvous) shared->account_uid = options.rendezvous->account_uid;

    auto events = io::spawn_delivery_thread(std::move(listener));
    if (!events.ok()) return Err(model::EngineError{model::EngineError::Io{std::move(events.error())}});

    // The store is the application's: read before anyone else can hold the lock.
    auto record = load_own_devices_password(*secrets);
    if (!record.ok()) return Err(std::move(record.error()));
    shared->machine.set_password_record(std::move(record.value()));

    std::shared_ptr<HostEngine> engine(new HostEngine());
    engine->shared_ = shared;
    engine->secrets_ = std::move(secrets);
    engine->control_port_ = control_local.port();
    engine->udp_port_ = udp_local.port();
    engine->calls_only_ = options.calls_only;

    engine->events_thread_ = std::move(events.value().thread);
    auto task = std::make_shared<HostTask>(shared, *runtime.value(), std::move(acceptor), std::move(udp),
                                           std::move(events.value().sender));
    auto body = [](std::shared_ptr<HostTask> t) -> asio::awaitable<void> { co_await t->run(); };
    engine->task_ = runtime.value()->spawn(body(std::move(task)));
    {
        std::lock_guard lock(shared->mutex);
        if (shared->registration) shared->registration->start();
    }
    shared->signal();
    return engine;
}

HostEngine::~HostEngine() {
    stop();
    events_thread_.join();
}

void HostEngine::stop() {
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->stopped) {
            shared_->stopped = true;
            shared_->machine.stop(shared_->now_us());
            if (shared_->registration) shared_->registration->close();
        }
    }
    shared_->signal();
}

void HostEngine::fail_task_for_testing(std::string reason) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->failure_for_testing = std::move(reason);
    }
    shared_->signal();
}

void HostEngine::suspend() {
    // Only the relay registration is suspended: a caller learns at once that this Mac is away.
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->registration) shared_->registration->suspend();
    }
    shared_->signal();
}

void HostEngine::wake() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->rebind_requested = true;
        if (shared_->registration) shared_->registration->wake();
    }
    shared_->signal();
}

void HostEngine::skip_clock_for_testing(std::uint64_t us) {
    shared_->skipped_us += us;
    shared_->signal();
}

}  // namespace orbenvaile::client::engine
