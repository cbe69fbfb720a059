// The application's entry point. The engines are not there yet; for now it checks that the
// core answers across its boundary and says what it can do.
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "Orbenvaile/RelaunchMarker.hpp"
#include "orbenvaile_core.h"

namespace {

constexpr const char* kBundleId = ORBENVAILE_BUNDLE_ID;

// Holds this process's id in the relaunch marker from launch until a clean return from main, so
// that a crash or a kill leaves the marker behind for the relauncher and the next launch.
class RunningMarker {
public:
    RunningMarker() : marker_(Orbenvaile::RelaunchMarker::standard()), pid_(::getpid()) {
        previousRunUnclean_ = marker_.read(kBundleId).has_value();
        marker_.write(kBundleId, pid_);
    }
    ~RunningMarker() { marker_.remove(kBundleId, pid_); }
    RunningMarker(const RunningMarker&) = delete;
    RunningMarker& operator=(const RunningMarker&) = delete;

    // For the error-log sharing, once the application has it.
    bool previousRunUnclean() const { return previousRunUnclean_; }

private:
    Orbenvaile::RelaunchMarker marker_;
    std::int32_t pid_;
    bool previousRunUnclean_ = false;
};

}  // namespace

int main() {
    const RunningMarker running;

    const unsigned char probe[] = {'o', 'v'};
    CoreCallStatus status{0, {0, 0, nullptr}};
    CoreBuffer buf = orbenvaile_client_buffer_from_bytes(CoreByteView{2, probe}, &status);
    if (status.code != 0) {
        std::fprintf(stderr, "orbenvaile: the core did not answer\n");
        return 1;
    }
    orbenvaile_client_buffer_free(buf, &status);
    std::puts("orbenvaile: core boundary ready (byte buffers). Hosting and viewing are not built yet.");
    return status.code == 0 ? 0 : 1;
}
