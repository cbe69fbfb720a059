// The datagram transport's types, as the session code names them.
#pragma once

#include "orbenvaile/transport/datagram_link.hpp"
#include "orbenvaile/transport/datagram_seal.hpp"
#include "orbenvaile/transport/frame_receiver.hpp"
#include "orbenvaile/transport/rate_control.hpp"
#include "orbenvaile/transport/shard_sender.hpp"
#include "orbenvaile/transport/transport_settings.hpp"

namespace orbenvaile::session {

using DatagramLink = ::orbenvaile::DatagramLink;
using TransportSettings = ::orbenvaile::TransportSettings;
using DatagramSeal = transport::DatagramSeal;
using ShardSender = sender::ShardSender;
using RateControl = sender::RateControl;
using RateSettings = sender::RateSettings;
using FrameReceiver = receiver::FrameReceiver;
using DeliveredFrame = receiver::DeliveredFrame;

}  // namespace orbenvaile::session
