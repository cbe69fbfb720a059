#include <algorithm>
#include <cmath>

#include "orbenvaile/wire/control_payloads.hpp"

namespace orbenvaile::wire {
namespace {

constexpr double kMaxRate = 1e12;

double bounded(double v, double hi) { return std::isfinite(v) ? std::clamp(v, 0.0, hi) : 0.0; }

}  // namespace

SystemLoad SystemLoad::sanitized() const {
    SystemLoad out = *this;
    out.cpu = bounded(cpu, 1.0);
    out.memory = bounded(memory, 1.0);
    out.disk_read = bounded(disk_read, kMaxRate);
    out.disk_write = bounded(disk_write, kMaxRate);
    if (net_in) out.net_in = bounded(*net_in, kMaxRate);
    if (net_out) out.net_out = bounded(*net_out, kMaxRate);
    out.disk_free = std::max<std::int64_t>(disk_free, 0);
    return out;
}

}  // namespace orbenvaile::wire
