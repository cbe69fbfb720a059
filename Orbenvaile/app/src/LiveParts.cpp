#include "Orbenvaile/app/LiveParts.hpp"

#include <string>

#include "Orbenvaile/model/Devices.hpp"

namespace Orbenvaile::app {

namespace {

// The backend settings the variations name, else those beside the program.
LiveConfig backendSettings(const Variations& variations) {
    return variations.backend ? variations.backend() : LiveConfig::load();
}

// What the live wiring is made on.
live::LiveWiring::Platform livePlatform(AppContext& context, SystemParts& system, AccountParts& account,
                                       shell::WindowRegistry& windows,
                                       OrbenvaileEngine::platform::UserDefaults& defaults,
                                       const std::shared_ptr<HelperClient>& client, const Variations& variations) {
    return {.context = context,
            .audio = system.sound(),
            .screens = system.screenSource.get(),
            .registry = windows,
            .build = appShortVersion(),
            .backend = account.config,
            .secretsRoot = account.secretRoot,
            .secretService = account.names.secretService,
            .secrets = account.secretStores->store(account.names.secretService),
            .helper = client,
            .account = account.accountDeps(context, defaults, variations.prepareAccount),
            .hostAccount = account.hostAccount.get(),
            .defaults = defaults,
            .callAccount = account.callAccount.get(),
            .cameras = &system.cameraSource,
            .playSound = [&sounds = system.sounds](const std::string& name) { sounds.play(name); },
            .prepareViewing = variations.prepareViewing};
}

}  // namespace

LiveParts::LiveParts(AppContext& context, OrbenvaileEngine::platform::UserDefaults& defaults, dispatch::LogSink& log,
                     const Variations& variations)
    : system(context, defaults, log),
      client(system.helperClient()),
      helper(std::make_shared<ControlServiceAdapter>(client, log)),
      watched(std::make_shared<WatchedControlService>(helper, [this] { system.controlChanged(); })),
      account(context, log, backendSettings(variations)),
      wiring(livePlatform(context, system, account, windows, defaults, client, variations)),
      facade(std::make_shared<LiveCore>(wiring.sides())) {}

}  // namespace Orbenvaile::app
