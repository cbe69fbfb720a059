// The datagram transport's types, as the session code names them.
#pragma once

#include "orbenvaile/transport/datagram_link.hpp"
#include "orbenvaile/transport/datagram_seal.hpp"
#include "orbenvaile/transport/frame_receiver.hpp"
#include "orbenvaile/transport/rate_control.hpp"
#include "orbenvaile/transport/shard_sender.hpp"
#include "orbenvaile/transport/transport_settings.hpp"

namespace orbenvaile::session {

using DatagramLink = transport::DatagramLink;
using TransportSettings = transport::TransportSettings;
using DatagramSeal = transport::DatagramSeal;
using ShardSender = transport::sender::ShardSender;
using RateControl = transport::sender::RateControl;
using RateSettings = transport::sender::RateSettings;
using FrameReceiver = transport::receiver::FrameReceiver;
using DeliveredFrame = transport::receiver::DeliveredFrame;

}  // namespace orbenvaile::session
