// The check of a reply packet before it goes up: its own structure, and,
// when the download packet it answers is at hand, its agreement with it
// (the board, the areas, where the user may post).
#pragma once

#include "reply/reply_packet.hpp"
#include "report/packet_check.hpp"

namespace pkt {

struct ReplyCheckResult {
    std::vector<Problem> problems;
    std::int64_t replies = 0;
    int Errors() const;
    int Warnings() const;
};

// `download` may be null: the structure alone is checked then.
ReplyCheckResult CheckReplyPacket(const ReplyPacket& p, const DownloadPacket* download);

// The area of the download packet that `echotag` names (any case), or null.
const INF_AREA_INFO* AreaOfEchotag(const DownloadPacket& d, const std::string& echotag);

// True when the replies are for the board of the download packet: their
// packet id is its packet id (or its file name, when the id is empty).
bool SameBoard(const ReplyPacket& p, const DownloadPacket& d);

// The packet id of a download packet as readers take it.
std::string DownloadId(const DownloadPacket& d);

} // namespace pkt
