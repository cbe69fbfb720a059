// The telemetry libraries' executors, each with a thread name of its own in the program's thread
// list. The labels are the ones their logs have always used.
#pragma once

#include "dispatch/QueueName.hpp"

namespace KTWelkorLite::queues {

inline const dispatch::QueueName log{"welkorlite.log", "orb-wk-log"};
inline const dispatch::QueueName events{"welkorlite.events", "orb-wk-events"};
inline const dispatch::QueueName uploads{"welkorlite.uploads", "orb-wk-uploads"};
inline const dispatch::QueueName retry{"welkorlite.retry", "orb-wk-retry"};
inline const dispatch::QueueName crashes{"welkorlite.crashes", "orb-wk-crashes"};
inline const dispatch::QueueName crashRequests{"welkorlite.crashes.requests", "orb-wk-crashreq"};
inline const dispatch::QueueName crashLog{"welkorlite.log", "orb-wk-crashlog"};
inline const dispatch::QueueName diagnostics{"welkorlite.diagnostics", "orb-wk-diag"};
inline const dispatch::QueueName diagnosticsRequests{"welkorlite.diagnostics.requests", "orb-wk-diag-req"};

}  // namespace KTWelkorLite::queues
