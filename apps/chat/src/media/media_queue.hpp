#pragma once
// The inbound queue: many incoming-stream handlers offer packets without
// waiting, the UI thread takes them without waiting. A full queue drops the
// packet (the stream handler counts it); a closed one ends the handler.

#include "base/channel.hpp"
#include "media/media_packet.hpp"

namespace chat::media {

using InboundQueue = base::Channel<MediaPacket>;

}  // namespace chat::media
