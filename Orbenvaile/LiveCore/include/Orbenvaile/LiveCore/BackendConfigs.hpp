// What the host, viewing and call sides take of the backend settings: the relay (address, port and
// key) for each, the push address for calls and the build for all. Made in one place so that a
// side can never be wired without the relay the settings name.
#pragma once

#include <optional>
#include <string>

#include "Orbenvaile/LiveCore/LiveConfig.hpp"
#include "Orbenvaile/LiveCore/LiveHost.hpp"
#include "Orbenvaile/LiveCore/LiveViewer.hpp"
#include "Orbenvaile/calls/CallPorts.hpp"

namespace Orbenvaile::live {

// A relay is used only with both its address and its key; without either, no side names one.
LiveHost::Config hostConfigOf(const LiveConfig& backend, const std::optional<std::string>& build);
LiveViewing::Config viewingConfigOf(const LiveConfig& backend, const std::optional<std::string>& build);
calls::CallConfig callConfigOf(const LiveConfig& backend, const std::optional<std::string>& build);

}  // namespace Orbenvaile::live
