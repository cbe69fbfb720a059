// Two copies of the real program in one team: Ann's (the fixture's first copy) and Bo's, each
// with its own home and XDG folders, signed in with Google on the account stand-in, on a network
// of the test's own, each with a private sound server where one starts. Bo's copy may have an X
// server of its own, so that what Ann sees of his screen is not her own.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ProgramFixture.hpp"
#include "SoundRoom.hpp"

namespace app_e2e {

// The incoming window takes presses this long after it shows, and a little more for the bus.
inline constexpr auto kArmed = std::chrono::milliseconds(700);

struct HistoryRow {
    std::string direction, peer, access, endReason;
};
// The calls kept in the store under `home`, newest first; none when there is no store yet.
std::vector<HistoryRow> history(const std::filesystem::path& home);
// One line per call, for failure messages.
std::string lines(const std::vector<HistoryRow>& rows);

inline const orbenvaile::standin::User kBo{"u-bo", "bo@example.com", "Bo Berg", true};

// A network of the test's own, entered before the stand-ins open their sockets so that everything
// the test starts lives in it: loopback and a local network (a veth pair, one end 10.77.0.1/24)
// that the copies find as this computer's address, publish and reach each other on. The host
// admits connections from loopback and private networks only, which the machine's own address
// may not be.
struct OwnNetwork {
    OwnNetwork();
    bool networkUp = false;
    std::string networkWhy;
};

class TeamFixture : private OwnNetwork, public ProgramFixture {
protected:
    void SetUp() override;

    // How the program names a team member whose entry in the team has an e-mail: by the e-mail.
    static std::string label(const orbenvaile::standin::User& user) { return *user.email; }

    // Starts Bo's copy, signs it in as Bo and leaves the tray's clicks on its icon.
    Node launchBo(std::string& why);
    // Starts another copy on `display`, signs it in with Google as the account whose token
    // `token` is, until it has published a computer of its own there, and leaves the tray's
    // clicks on its icon (`item`).
    Node launchCopy(AppRun& run, const std::string& display, const std::string& token, const std::string& uid,
                    const std::unique_ptr<SoundRoom>& room, std::string& item, std::string& why);
    // How many computers the account `uid` has published.
    std::size_t hostCount(const std::string& uid) const;
    // Opens the popover of Ann's (`ann`) or Bo's copy from its tray icon.
    void openPopover(bool ann);
    // Clicks a tray entry of Ann's or Bo's icon.
    bool trayClick(bool ann, const std::string& entry, std::string& why);
    // Both copies' output, saying when one has ended.
    std::string bothStates();
    // The display Bo's copy runs on.
    std::string boDisplay() const;

    // Set before SetUp: Bo's copy gets an X server of its own.
    bool boOwnDisplay_ = false;
    std::unique_ptr<OrbenvaileMediaTesting::Xvfb> boXvfb_;
    std::unique_ptr<AppRun> bo_;
    std::string annItem_, boItem_;  // the copies' tray icons
    std::unique_ptr<SoundRoom> annRoom_, boRoom_;
    std::string noSound_;

private:
    static std::string ended(AppRun& run);
};

}  // namespace app_e2e
