// The check of a QWK packet's structure: what the reader's load found
// (block counts past the end, blocks that are no header), index records
// that point at no message header, messages in conferences CONTROL.DAT does
// not list, HEADERS.DAT sections at offsets where no header stands.
#pragma once

#include <string>

#include "qwk/qwk_packet.hpp"
#include "report/packet_check.hpp"

namespace pkt {

CheckResult CheckQwkPacket(const qwk::QwkPacket& p);

// A packet that could not be loaded at all: the one problem, from the
// load's `why` ("CONTROL.DAT: too few lines").
CheckResult QwkLoadFailure(const std::string& why);

} // namespace pkt
