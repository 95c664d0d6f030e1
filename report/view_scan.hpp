// The read-only jobs of the Unix face on a packet seen through its
// format-neutral view: the default listing (the owner's mail and the long
// messages), the search, the full listing, the export and the tag-line
// harvest. Nothing in the packet changes.
#pragma once

#include "packet/context.hpp"
#include "packet/packet_view.hpp"
#include "report/unix_sink.hpp"

namespace pkt {

void ViewScan(Context& ctx, UnixSink& sink, PacketView& view);

} // namespace pkt
