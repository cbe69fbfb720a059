// What the host engine's queries read: copies taken inside the engine's lock.
#include <algorithm>

#include "host_rates.hpp"
#include "orbenvaile/session/host_machine.hpp"
#include "orbenvaile/session/viewer_types.hpp"

namespace orbenvaile::session {

std::vector<ViewerInfo> HostMachine::viewer_infos() const {
    std::vector<ViewerInfo> out;
    out.reserve(viewers_.size());
    for (const auto& [id, v] : viewers_) out.push_back(v.info);  // in session order
    return out;
}

std::optional<model::HostViewerStats> HostMachine::stats(std::uint64_t session) const {
    const HostViewer* v = viewer(session);
    if (!v) return std::nullopt;
    const RateControl& rate = v->rate;
    model::HostViewerStats s;
    s.frames_per_second = capped_frame_rate(rate.settings.frame_rate, v->viewer_frame_cap);
    s.bits_per_second = encoder_bitrate(rate);
    s.queue_delay_ms = rate.state.queue_delay_ms;
    s.path = kPathKinds[std::min<std::size_t>(v->path_kind, kPathKinds.size() - 1)];
    s.quiet_skipped = v->frame.quiet_skipped;
    return s;
}

std::optional<model::DisplaySize> HostMachine::requested_size(std::uint64_t session) const {
    const HostViewer* v = viewer(session);
    if (!v) return std::nullopt;
    return model::DisplaySize{v->width, v->height};
}

bool HostMachine::is_view_only(std::uint64_t session) const {
    const HostViewer* v = viewer(session);
    return !v || v->view_only;
}

bool HostMachine::answered_elsewhere(std::uint64_t id) const {
    return std::find(answered_elsewhere_.begin(), answered_elsewhere_.end(), id) != answered_elsewhere_.end();
}

}  // namespace orbenvaile::session
