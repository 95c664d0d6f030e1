// Which bulletin names may reach an archiver's command line.
#pragma once

#include <string_view>

namespace pkt {

// The header that names the bulletins comes from the BBS. A name is only
// handed to the archiver's delete command when it can mean no more than one
// plain member: no wildcard, no folder, nothing that reads as an option, not
// empty, "." or "..", and none of the packet's own five files (packetName
// plus .INF, .MIX, .FTI, .DAT or .XTI, ignoring case).
bool SafeBulletinName(std::string_view name, std::string_view packetName);

} // namespace pkt
