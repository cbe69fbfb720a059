// The popover's screens as widgets. Each shows the view model it is given and calls its actions;
// none reads a part model. Object names name the parts tests and assistive technologies look for.
// One header a view; this one gathers them for callers that use several.
#pragma once

#include "Orbenvaile/main_window/AccessSettingsView.hpp"
#include "Orbenvaile/main_window/AvatarTile.hpp"
#include "Orbenvaile/main_window/CallAvatars.hpp"
#include "Orbenvaile/main_window/CallStripView.hpp"
#include "Orbenvaile/main_window/Colours.hpp"
#include "Orbenvaile/main_window/CompanyView.hpp"
#include "Orbenvaile/main_window/ControlIndicatorView.hpp"
#include "Orbenvaile/main_window/GuestInviteView.hpp"
#include "Orbenvaile/main_window/LevelBar.hpp"
#include "Orbenvaile/main_window/LicencesView.hpp"
#include "Orbenvaile/main_window/LoginView.hpp"
#include "Orbenvaile/main_window/MainPanelView.hpp"
#include "Orbenvaile/main_window/MicGateView.hpp"
#include "Orbenvaile/main_window/MissedCallsView.hpp"
#include "Orbenvaile/main_window/PasswordEditorView.hpp"
#include "Orbenvaile/main_window/PersonRowView.hpp"
#include "Orbenvaile/main_window/RoleBadgeView.hpp"
#include "Orbenvaile/main_window/ViewingOwnMacRowView.hpp"
#include "Orbenvaile/main_window/WatchersView.hpp"
