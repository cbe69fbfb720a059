#include "KTWelkorLite/Routes.hpp"

#include <map>
#include <mutex>

namespace KTWelkorLite {

namespace {

using Row = std::pair<std::string_view, std::string_view>;

const std::vector<Row> kRows = {
    {"v1/events", "v1/e"},
    {"v1/identity", "v1/i"},
    {"v1/data-erasure", "v1/x"},
    {"v1/review-policy", "v1/r"},
    {"f", "f"},
    {"v1/diagnostics/metrickit/installations", "v1/mk/reg"},
    {"v1/diagnostics/metrickit/installations/cancel", "v1/mk/off"},
    {"v1/diagnostics/metrickit/policy", "v1/mk/cfg"},
    {"v1/diagnostics/metrickit/preference", "v1/mk/opt"},
    {"v1/diagnostics/metrickit/reports", "v1/mk/up"},
    {"v1/diagnostics/metrickit/data", "v1/mk/x"},
    {"v1/diagnostics/installations", "v1/dg/reg"},
    {"v1/diagnostics/installations/cancel", "v1/dg/off"},
    {"v1/diagnostics/policy", "v1/dg/cfg"},
    {"v1/diagnostics/consent", "v1/dg/opt"},
    {"v1/diagnostics/reports", "v1/dg/up"},
    {"v1/diagnostics/data", "v1/dg/x"},
    {"v1/account", "v1/a"},
    {"v1/account/apple/challenge", "v1/a/ch"},
    {"v1/account/apple/session", "v1/a/ss"},
    {"v1/account/google/challenge", "v1/a/g/ch"},
    {"v1/account/google/session", "v1/a/g/ss"},
    {"v1/account/lists/:listId", "v1/a/l/:listId"},
    {"v1/account/sign-out", "v1/a/out"},
    {"v1/account/subscriptions", "v1/a/s"},
    {"v1/account/subscriptions/:listId", "v1/a/s/:listId"},
    {"v1/subscriptions", "v1/s"},
    {"v1/subscriptions/lists", "v1/nl"},
    {"v1/subscriptions/preferences-link", "v1/s/lnk"},
    {"v1/subscriptions/confirmation-status", "v1/s/st"},
    {"v1/subscriptions/prompt/:listId", "v1/s/pmt/:listId"},
    {"v1/tester/tickets", "v1/t/k"},
    {"v1/tester/tickets/:id", "v1/t/k/:id"},
    {"v1/tester/tickets/:id/uploads/:attachmentId", "v1/t/k/:id/up/:attachmentId"},
    {"v1/tester/tickets/:id/submit", "v1/t/k/:id/go"},
    {"v1/tester/tickets/:id/preferences", "v1/t/k/:id/opt"},
    {"v1/tester/tickets/:id/messages", "v1/t/k/:id/m"},
    {"v1/tester/tickets/:id/messages/:messageId/uploads/:attachmentId", "v1/t/k/:id/m/:messageId/up/:attachmentId"},
    {"v1/tester/tickets/:id/messages/:messageId/submit", "v1/t/k/:id/m/:messageId/go"},
    {"v1/tester/tickets/:id/attachments/:attachmentId", "v1/t/k/:id/a/:attachmentId"},
    {"v1/tester/history", "v1/t/h"},
};

std::vector<std::string> split(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto slash = text.find('/', start);
        if (slash == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, slash - start));
        start = slash + 1;
    }
}

struct SplitRow {
    std::vector<std::string> full;
    std::vector<std::string> abbreviated;
};

// Split once for the whole process; a function-local static is safe against concurrent first use.
const std::vector<SplitRow>& splitRows() {
    static const std::vector<SplitRow> rows = [] {
        std::vector<SplitRow> out;
        for (const auto& [full, abbreviated] : kRows) out.push_back({split(full), split(abbreviated)});
        return out;
    }();
    return rows;
}

}  // namespace

const std::vector<std::pair<std::string_view, std::string_view>>& WelkorClientRoutes::table() { return kRows; }

std::string WelkorClientRoutes::path(std::string_view route, bool useAbbreviatedRoutes) {
    if (!useAbbreviatedRoutes) return std::string(route);
    const auto segments = split(route);
    for (const auto& row : splitRows()) {
        if (row.full.size() != segments.size()) continue;
        std::map<std::string, std::string> bound;
        bool matches = true;
        for (std::size_t i = 0; i < segments.size() && matches; ++i) {
            const auto& mine = row.full[i];
            if (!mine.empty() && mine[0] == ':' && !segments[i].empty()) {
                bound[mine] = segments[i];
            } else {
                matches = mine == segments[i];
            }
        }
        if (!matches) continue;
        std::string out;
        for (std::size_t i = 0; i < row.abbreviated.size(); ++i) {
            if (i > 0) out += '/';
            const auto it = bound.find(row.abbreviated[i]);
            out += it == bound.end() ? row.abbreviated[i] : it->second;
        }
        return out;
    }
    return std::string(route);
}

}  // namespace KTWelkorLite
