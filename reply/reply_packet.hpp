// The reply packet read from its unpacked files, each length checked once
// here: the header and record sizes, partial records, the text files the
// records name. What does not fit is kept as a fault for the check to
// report; the records that could be read are there either way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packet/records.hpp"
#include "reply/reply_records.hpp"

namespace pkt {

struct ReplyMessage {
    std::int64_t record = 0; // 1-based in the .UPL
    UPL_REC rec{};
    std::string textFile; // the unpacked file the record names, as found; "" when none
    bool textRead = false; // the text file was there and could be read
    std::string text; // its bytes
};

struct ReplyPacket {
    std::string dir; // the unpacked reply packet, with its separator
    std::vector<std::string> members; // the archive's member names, as stored
    std::string base; // the packet id the files are named for ("" when none)
    std::vector<std::string> upls; // every NAME.UPL unpacked (more than one is a fault)
    std::string upl, req, pdq, olc; // the files of `base`, as found; "" when missing

    // The .UPL.
    bool uplRead = false;
    std::int64_t uplSize = 0;
    UPL_HEADER head{};
    bool recordsReadable = false; // the header's sizes let the records be read
    std::int64_t partial = 0; // bytes of a partial last record
    std::vector<ReplyMessage> replies;

    // The .REQ.
    bool reqRead = false;
    std::vector<REQ_REC> requests;
    std::int64_t reqPartial = 0;

    // The .PDQ.
    bool pdqRead = false;
    std::int64_t pdqSize = 0;
    PDQ_HEADER pdqHead{};
    std::vector<PDQ_REC> pdqAreas;
    std::int64_t pdqPartial = 0;

    // The .OLC, a text.
    bool olcRead = false;
    std::string olcText;
};

// Reads the reply packet unpacked in `dir`.
ReplyPacket ReadReplyPacket(const std::string& dir, const std::vector<std::string>& members);

// True when the files unpacked in `dir` are a reply packet's: no .INF, and a
// .UPL, .REQ, .PDQ or .OLC, or an archive named as reply packets are
// (NAME.NEW).
bool LooksLikeReplyPacket(const std::string& dir, const std::string& archive);

// The download packet the replies answer: its header and area list.
struct DownloadPacket {
    std::string archive; // as the user named it or as it was found
    std::string base; // the base name of its .INF
    INF_HEADER head{};
    std::vector<INF_AREA_INFO> areas;
};

// Reads the header and the area list of the packet unpacked in `dir`; false
// with the reason in `why` when it holds no readable .INF.
bool ReadDownloadPacket(const std::string& dir, DownloadPacket& out, std::string& why);

// The text of a field as the packet stores it, cut at its end byte.
template <std::size_t N> std::string FieldText(const Text<N>& f)
{
    return std::string(FieldView(f));
}

// The reader's version: vernum's bytes, each plus 10 (readers store each
// character less 10, so that the version does not show in a dump); false
// when one does not come out as a printable character.
bool DecodeReaderVersion(const UPL_HEADER& h, std::string& out);

} // namespace pkt
