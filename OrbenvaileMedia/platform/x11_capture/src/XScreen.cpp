#include "XScreen.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <deque>

namespace OrbenvaileMedia::x11 {

namespace {

bool hasRandr(XConnection& x) {
    int event, error;
    return XRRQueryExtension(x.display(), &event, &error);
}

OutputReport reportOf(XConnection& x, XRRScreenResources* resources, RROutput id) {
    OutputReport report;
    report.id = static_cast<std::uint32_t>(id);
    XRROutputInfo* info = XRRGetOutputInfo(x.display(), resources, id);
    if (!info) return report;
    report.disconnected = info->connection == RR_Disconnected;
    report.crtc = static_cast<std::uint32_t>(info->crtc);
    if (info->crtc) {
        if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(x.display(), resources, info->crtc)) {
            report.crtcMode = static_cast<std::uint32_t>(crtc->mode);
            report.x = crtc->x;
            report.y = crtc->y;
            report.width = crtc->width;
            report.height = crtc->height;
            XRRFreeCrtcInfo(crtc);
        }
    }
    XRRFreeOutputInfo(info);
    return report;
}

}  // namespace

OutputList shownOutputs(const std::vector<OutputReport>& reports, std::uint32_t primary) {
    OutputList list;
    for (const auto& r : reports) {
        if (r.disconnected || r.crtc == 0 || r.crtcMode == 0 || r.width == 0 || r.height == 0) continue;
        list.outputs.push_back({r.id, VideoSize{static_cast<int>(r.width), static_cast<int>(r.height)}, r.x, r.y});
    }
    const bool primaryShown = std::any_of(list.outputs.begin(), list.outputs.end(),
                                          [&](const Output& o) { return o.id == primary; });
    if (primaryShown) {
        list.primary = primary;
    } else if (!list.outputs.empty()) {
        list.primary = list.outputs.front().id;
    }
    return list;
}

OutputList outputs(XConnection& x) {
    if (!hasRandr(x)) return {};
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(x.display(), x.root());
    if (!resources) return {};
    std::vector<OutputReport> reports;
    for (int i = 0; i < resources->noutput; ++i) reports.push_back(reportOf(x, resources, resources->outputs[i]));
    XRRFreeScreenResources(resources);
    const auto primary = static_cast<std::uint32_t>(XRRGetOutputPrimary(x.display(), x.root()));
    x.syncFailed();
    return shownOutputs(reports, primary);
}

std::optional<Output> findOutput(XConnection& x, std::uint32_t id) {
    for (const auto& o : outputs(x).outputs)
        if (o.id == id) return o;
    return std::nullopt;
}

namespace {

bool hasProperty(XConnection& x, Window w, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(x.display(), w, property, 0, 0, False, AnyPropertyType, &type, &format,
                                          &items, &after, &data);
    if (data) XFree(data);
    return status == Success && type != None;
}

// The window with WM_STATE at or below `frame` (breadth first, a few levels deep).
Window clientOf(XConnection& x, Window frame, Atom wmState) {
    std::deque<std::pair<Window, int>> todo{{frame, 0}};
    while (!todo.empty()) {
        auto [w, depth] = todo.front();
        todo.pop_front();
        if (hasProperty(x, w, wmState)) return w;
        if (depth >= 3) continue;
        Window root, parent, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(x.display(), w, &root, &parent, &children, &count)) continue;
        for (unsigned int i = 0; i < count; ++i) todo.emplace_back(children[i], depth + 1);
        if (children) XFree(children);
    }
    return frame;
}

std::optional<std::int32_t> pidOf(XConnection& x, Window w, Atom netWmPid) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::int32_t> pid;
    if (XGetWindowProperty(x.display(), w, netWmPid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        type == XA_CARDINAL && format == 32 && items == 1 && data) {
        pid = static_cast<std::int32_t>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return pid;
}

std::optional<CaptureApplication> ownerOf(XConnection& x, Window client, Window frame, Atom netWmPid) {
    for (Window w : {client, frame}) {
        XClassHint hint{nullptr, nullptr};
        if (!XGetClassHint(x.display(), w, &hint)) continue;
        CaptureApplication app;
        if (hint.res_class) app.id = hint.res_class;
        if (hint.res_name) app.name = hint.res_name;
        if (hint.res_class) XFree(hint.res_class);
        if (hint.res_name) XFree(hint.res_name);
        app.processId = pidOf(x, w, netWmPid).value_or(pidOf(x, frame, netWmPid).value_or(0));
        return app;
    }
    return std::nullopt;
}

}  // namespace

std::vector<TopLevel> topLevels(XConnection& x) {
    const Atom wmState = x.atom("WM_STATE");
    const Atom netWmPid = x.atom("_NET_WM_PID");
    std::vector<TopLevel> windows;
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x.display(), x.root(), &root, &parent, &children, &count)) return windows;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(x.display(), children[i], &attributes)) continue;
        if (attributes.map_state != IsViewable || attributes.c_class != InputOutput) continue;
        TopLevel t;
        t.frame = children[i];
        t.client = clientOf(x, t.frame, wmState);
        t.owner = ownerOf(x, t.client, t.frame, netWmPid);
        t.x = attributes.x;
        t.y = attributes.y;
        t.width = attributes.width + 2 * attributes.border_width;
        t.height = attributes.height + 2 * attributes.border_width;
        t.border = attributes.border_width;
        t.depth = attributes.depth;
        t.visual = attributes.visual;
        windows.push_back(t);
    }
    if (children) XFree(children);
    x.clearError();  // windows that vanished meanwhile
    return windows;
}

namespace {
bool sameApp(const CaptureApplication& a, const CaptureApplication& b) {
    if (a.processId != 0 || b.processId != 0) return a.processId == b.processId;
    return a.id == b.id && a.name == b.name;
}
}  // namespace

bool shows(const ContentFilter& filter, const TopLevel& window) {
    const bool listed = window.owner && std::any_of(filter.applications.begin(), filter.applications.end(),
                                                     [&](const CaptureApplication& app) { return sameApp(app, *window.owner); });
    if (filter.mode == ContentFilter::Mode::including) return listed;
    if (!listed) return true;
    const auto id = static_cast<std::uint32_t>(window.client);
    return std::find(filter.exceptingWindows.begin(), filter.exceptingWindows.end(), id) !=
           filter.exceptingWindows.end();
}

}  // namespace OrbenvaileMedia::x11
