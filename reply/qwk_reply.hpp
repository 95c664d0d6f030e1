// A QWK reply packet (BBSID.REP): BBSID.MSG, whose first 128-byte block
// holds the BBS ID and whose messages are laid out as a download packet's
// MESSAGES.DAT, with the conference in each header's number field ("QWK
// Mail Packet File Layout", P. Y. Lee); QWKE (its public description) adds
// To:, From: and Subject: lines for fields longer than 25 characters at the
// top of a text, and TODOOR.EXT, the reader's commands to the door, CR LF
// lines. Read with the QWK reader's scanner; checked against the download
// packet's CONTROL.DAT when it is at hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qwk/control_dat.hpp"
#include "qwk/messages_dat.hpp"
#include "reply/reply_check.hpp"

namespace pkt {

struct QwkReply {
    std::int64_t number = 0; // 1-based in BBSID.MSG
    qwk::MessageHead head;
    std::string raw; // the text blocks as stored
    qwk::MessageText text;
};

struct QwkReplyPacket {
    std::string dir;
    std::vector<std::string> members;
    std::vector<std::string> msgs; // every *.MSG unpacked (more than one is a fault)
    std::string msg; // the one read, as found; "" when none
    std::string base; // its name without the extension
    bool read = false;
    std::string bbsId; // the first block, its padding cut
    std::vector<qwk::ScanProblem> scanProblems;
    std::vector<QwkReply> replies;
    std::string todoor; // TODOOR.EXT as found, "" when none
    bool todoorRead = false;
    std::string todoorText;
    bool headersDat = false; // HEADERS.DAT came with it (its lines may end with LF)
};

// True when the files unpacked in `dir` are a QWK reply packet's: a .MSG and
// neither CONTROL.DAT nor MESSAGES.DAT, or an archive named BBSID.REP.
bool LooksLikeQwkReplyPacket(const std::string& dir, const std::string& archive);

QwkReplyPacket ReadQwkReplyPacket(const std::string& dir, const std::vector<std::string>& members);

// The download packet's CONTROL.DAT.
struct QwkDownload {
    std::string archive;
    qwk::ControlDat control;
};

// False with the reason when `dir` holds no readable CONTROL.DAT.
bool ReadQwkDownload(const std::string& dir, QwkDownload& out, std::string& why);

ReplyCheckResult CheckQwkReplyPacket(const QwkReplyPacket& p, const QwkDownload* download);

// The conference a reply's number field names; false when it holds none.
bool ReplyConference(const QwkReply& r, std::uint16_t& conference);

} // namespace pkt
