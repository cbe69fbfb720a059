// The power assertions on a Linux desktop. Keeping the system up is logind's "idle" inhibitor
// (Inhibit on the system bus; the inhibitor lasts while we hold its file descriptor). Keeping the
// display on is the ScreenSaver service's Inhibit on the session bus (released by UnInhibit with
// its cookie); declaring activity is its SimulateUserActivity. Ids are our own, from 1.
#pragma once

#include <QDBusConnection>
#include <QString>
#include <cstdint>
#include <map>
#include <variant>

#include "Orbenvaile/model/KeepAwake.hpp"
#include "dispatch/Log.hpp"

namespace Orbenvaile::platform {

class DBusPowerAssertions final : public PowerAssertions {
public:
    // `system` carries logind, `session` the ScreenSaver service.
    DBusPowerAssertions(QDBusConnection system, QDBusConnection session, dispatch::LogSink& log);
    ~DBusPowerAssertions() override;

    std::uint32_t create(Kind kind, const std::string& name) override;
    void release(std::uint32_t id) override;
    void declareUserActivity(const std::string& name) override;

    std::size_t held() const { return held_.size(); }

private:
    struct Inhibitor {
        int fd = -1;
    };
    struct Cookie {
        std::uint32_t value = 0;
    };
    QDBusConnection system_;
    QDBusConnection session_;
    dispatch::LogSink& log_;
    std::uint32_t next_ = 1;
    std::map<std::uint32_t, std::variant<Inhibitor, Cookie>> held_;
};

}  // namespace Orbenvaile::platform
