// One message as the mail export sees it, whatever packet format it came
// from: the Blue Wave adapter (bw_messages) fills it, and any other reader
// of packets can fill it the same way. Texts keep the packet's own bytes;
// the writers convert them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pkt {

struct MailMessage {
    std::string areaTag; // the echotag ("" for an area without one)
    std::string areaTitle;
    bool netmail = false; // the area is netmail: the address fields name the sender
    std::string from, to, subject; // the header's names and subject, packet bytes
    std::string dateText; // the header's date, as stored
    // The body: the text without its kludge lines, SEEN-BY and PATH, line
    // ends as the packet has them.
    std::string text;
    // The kludge lines without their 0x01, and "SEEN-BY: ..." and
    // "PATH: ..." lines, in the order the text has them.
    std::vector<std::string> kludges;
    struct Flags {
        bool read = false, replied = false, flagged = false, deleted = false;
    } flags;
    // The netmail address the header gives (zone 0: none).
    std::uint16_t origZone = 0, origNet = 0, origNode = 0;
    // The message number in its area, and the number of the message it
    // answers there (0: none), as the packet's reply link gives them.
    std::uint32_t number = 0, replyTo = 0;
    std::string packetName; // the archive's file name
    std::int64_t position = 0; // where the packet holds it (0-based)
    // The text could not be read whole (it runs past the end of the
    // packet's text file): what was there is kept.
    bool textCut = false;

    // What a format says beyond the Blue Wave header (QWK's HEADERS.DAT):
    // each, when set, goes before what the kludges and header give.
    struct Extra {
        std::string messageId, parentId; // "<x@y>"
        std::string charset; // an iconv name
        // The date and time as ReadMailDate reads them, and their zone
        // ("-0500"); dateText stays the header's own.
        std::string when, zone;
        std::string areaHeader; // the X-Area value
        std::string areaName; // the area in warnings and JSON (a QWK conference number)
        std::string packetHeader = "X-BW-Packet"; // the header naming the packet
        // Further X-FTN-* headers, name and value in the message's charset.
        std::vector<std::pair<std::string, std::string>> headers;
    } extra;
};

// Splits a packet text into its kludge lines (0x01 at the start of a line),
// SEEN-BY and PATH lines, and the body a person reads. Line ends are CR, LF
// or CR LF; the door's one leading blank is left to the caller.
void SplitKludges(const std::string& raw, MailMessage& m);

// A kludge's value: "MSGID: 2:5020/1042 1234" with name "MSGID" gives
// "2:5020/1042 1234"; false when there is no such kludge (the first counts).
bool KludgeValue(const MailMessage& m, const char* name, std::string& value);

} // namespace pkt
