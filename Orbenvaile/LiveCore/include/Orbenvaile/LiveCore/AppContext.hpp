// The threads of the running program, made once at start-up right after the application object
// and handed down by reference: the main executor on Qt's loop, the factory that makes the media's
// own executors, and every named serial executor the parts share. Each has a name of its own in
// the thread list. Made first and dropped last, so work posted to it never outlives its queue.
#pragma once

#include <memory>
#include <vector>

#include "dispatch/Clock.hpp"
#include "dispatch/QtMainExecutor.hpp"
#include "dispatch/SerialExecutor.hpp"

namespace Orbenvaile {

class AppContext {
public:
    AppContext();
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    dispatch::QtMainExecutor main;
    dispatch::Clock& clock;
    // Capture, encoding, playout and rendering make their executors here, named by their makers.
    dispatch::SystemExecutors executors;

    // The control platform's blocking work (the portal, the X connection).
    dispatch::SerialExecutor utility;
    // The account engine's directory reads and writes; its account checks for hosting; the call
    // side's history and ring pushes: each on its own queue, so none waits behind another.
    dispatch::SerialExecutor account;
    dispatch::SerialExecutor hostAccount;
    dispatch::SerialExecutor callAccount;
    // The settings window's usage-data section, and the feedback composer (telemetry keeps a share).
    dispatch::SerialExecutor usageData;
    std::shared_ptr<dispatch::SerialExecutor> composer;
    // The live parts: the host side's secret-store work, the pipelines' utility work, the wait for
    // a capture's first picture, and the call camera's starts and stops.
    dispatch::SerialExecutor liveWork;
    dispatch::SerialExecutor liveUtility;
    dispatch::SerialExecutor captureWaiter;
    dispatch::SerialExecutor callCamera;

    // The main executor as a share that does not own it, for parts that keep executors by share.
    std::shared_ptr<dispatch::Executor> sharedMain();
    // The serial executors above, each a thread of its own.
    std::vector<dispatch::Executor*> threads();
    // At quit, once the loop has returned and before the parts go: the account queues finish the
    // requests under way, whose answers queue for the main thread, and then the main thread's
    // queued work is dropped while the parts it refers to live. (An answer queued after the drop
    // would go only with the main executor, after the parts, and wake its waiter there.)
    void settleAtQuit();
};

}  // namespace Orbenvaile
