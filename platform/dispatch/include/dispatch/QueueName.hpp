// Names of serial executors: the label the system's logs and tests know a queue by, and the
// short name its thread carries in the OS (Linux keeps at most 15 characters).
#pragma once

#include <string>

namespace dispatch {

struct QueueName {
    std::string label;
    std::string osName;

    // A name whose OS form is the label with "orbenvaile." shortened to "orb-", cut to 15 characters.
    static QueueName fromLabel(std::string label);
};

// The media pipeline's queues.
namespace queues {
inline const QueueName audioPlayout{"orbenvaile.audio.playout", "orb-playout"};
inline const QueueName camera{"orbenvaile.camera", "orb-camera"};
inline const QueueName hostPipeline{"orbenvaile.host.pipeline", "orb-host-pipe"};
inline const QueueName render{"orbenvaile.render", "orb-render"};
inline const QueueName capture{"orbenvaile.capture", "orb-capture"};
inline const QueueName captureAudio{"orbenvaile.capture.audio", "orb-capt-audio"};
}  // namespace queues

}  // namespace dispatch
