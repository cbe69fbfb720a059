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

bool setFirstOutputMode(Display* d, int w, int h) {
    const Window root = DefaultRootWindow(d);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d, root);
    if (!resources || resources->noutput < 1 || resources->ncrtc < 1) {
        if (resources) XRRFreeScreenResources(resources);
        return false;
    }
    const std::string name = std::to_string(w) + "x" + std::to_string(h) + "-test";
    RRMode mode = 0;
    for (int i = 0; i < resources->nmode; ++i)
        if (resources->modes[i].name && name == resources->modes[i].name) mode = resources->modes[i].id;
    if (!mode) mode = makeRandrMode(d, root, w, h, name);
    RROutput output = resources->outputs[0];
    XRRAddOutputMode(d, output, mode);
    const bool done = XRRSetCrtcConfig(d, resources, resources->crtcs[0], CurrentTime, 0, 0, mode, RR_Rotate_0, &output,
                                       1) == RRSetConfigSuccess;
    XRRFreeScreenResources(resources);
    XSync(d, False);
    return done;
}

}  // namespace OrbenvaileMediaTesting
