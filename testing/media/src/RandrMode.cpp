#include "testing/media/RandrMode.hpp"

namespace OrbenvaileMediaTesting {

RRMode makeRandrMode(Display* d, Window root, int w, int h, const std::string& name) {
    XRRModeInfo m{};
    m.width = static_cast<unsigned>(w);
    m.height = static_cast<unsigned>(h);
    m.hSyncStart = m.width + 48;
    m.hSyncEnd = m.width + 80;
    m.hTotal = m.width + 160;
    m.vSyncStart = m.height + 3;
    m.vSyncEnd = m.height + 9;
    m.vTotal = m.height + 23;
    m.dotClock = static_cast<unsigned long>(m.hTotal) * m.vTotal * 60;
    std::string buffer = name;
    m.name = buffer.data();
    m.nameLength = static_cast<unsigned>(buffer.size());
    return XRRCreateMode(d, root, &m);
}

}  // namespace OrbenvaileMediaTesting
