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

// Gives the calling thread `name`'s OS name, so the thread list tells the program's threads apart.
void nameThisThread(const QueueName& name);

// The media pipeline's queues.
namespace queues {
inline const QueueName audioPlayout{"orbenvaile.audio.playout", "orb-playout"};
inline const QueueName camera{"orbenvaile.camera", "orb-camera"};
inline const QueueName hostPipeline{"orbenvaile.host.pipeline", "orb-host-pipe"};
inline const QueueName render{"orbenvaile.render", "orb-render"};
inline const QueueName capture{"orbenvaile.capture", "orb-capture"};
inline const QueueName captureAudio{"orbenvaile.capture.audio", "orb-capt-audio"};
// Short work for the platform's input and output off the main thread.
inline const QueueName utility{"orbenvaile.utility", "orb-utility"};
// The sound server's event loop, a thread the sound library runs.
inline const QueueName soundServer{"orbenvaile.audio.server", "orb-sound-srv"};
}  // namespace queues

// The program's threads that are not executors: each waits on one source of events.
namespace threads {
inline const QueueName hotKeys{"orbenvaile.hotkeys", "orb-hotkeys"};
inline const QueueName curtain{"orbenvaile.curtain", "orb-curtain"};
inline const QueueName covers{"orbenvaile.covers", "orb-covers"};
inline const QueueName activity{"orbenvaile.activity", "orb-activity"};
inline const QueueName soundLoop{"orbenvaile.sound.loop", "orb-sound-loop"};
// The sound library's own players, started under this name.
inline const QueueName soundPlayer{"orbenvaile.sound.player", "orb-sound-play"};
}  // namespace threads

}  // namespace dispatch
