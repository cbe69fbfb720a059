#include "Orbenvaile/LiveCore/AppContext.hpp"

namespace Orbenvaile {

AppContext::AppContext()
    : main({"main", "orbenvaile"}),
      clock(dispatch::systemClock()),
      utility({"orbenvaile.utility", "orb-utility"}),
      account({"orbenvaile.account", "orb-account"}),
      hostAccount({"orbenvaile.host-account", "orb-host-acct"}),
      callAccount({"orbenvaile.call-account", "orb-call-acct"}),
      usageData({"orbenvaile.usage-data", "orb-usage-data"}),
      composer(std::make_shared<dispatch::SerialExecutor>(dispatch::QueueName{"welkorlite.composer", "welkor-compose"})),
      liveWork({"orbenvaile.live.work", "orb-live-work"}),
      liveUtility({"orbenvaile.live.utility", "orb-live-util"}),
      captureWaiter({"orbenvaile.live.capture-waiter", "orb-capt-wait"}),
      callCamera({"orbenvaile.call.camera", "orb-call-camera"}) {}

std::shared_ptr<dispatch::Executor> AppContext::sharedMain() {
    return std::shared_ptr<dispatch::Executor>(std::shared_ptr<void>(), &main);
}

std::vector<dispatch::Executor*> AppContext::threads() {
    return {&utility, &account, &hostAccount, &callAccount, &usageData, composer.get(),
            &liveWork, &liveUtility, &captureWaiter, &callCamera};
}

void AppContext::settleAtQuit() {
    // A dropped answer may wake a waiter that asks once more: a second round takes that too.
    for (int round = 0; round < 2; ++round) {
        for (dispatch::Executor* queue : {&account, &hostAccount, &callAccount}) queue->runSync([] {});
        main.dropPending();
    }
}

}  // namespace Orbenvaile
