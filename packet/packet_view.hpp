// One view of a packet for the jobs of the Unix face and its sinks, whatever
// format fills it: its areas, its messages with their fields, their texts
// and kludges, their status. The DOS face does not use it: its jobs work on
// the Blue Wave records themselves, byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pkt {

struct ViewArea {
    std::string number; // as the packet names it: a conference number in QWK
    std::string echotag;
    std::string title;
    std::int64_t messages = 0;
    std::int64_t personal = 0;
};

// A message's fields as the packet stores them (code page 437 unless
// `utf8`), not yet shown.
struct ViewMessage {
    std::int64_t position = 0; // 0-based, in packet order
    std::size_t area = 0; // index into PacketView::areas
    std::int64_t number = 0;
    std::string from, to, subject, date;
    bool utf8 = false;
    std::int64_t length = 0; // bytes of text
    bool own = false; // addressed to the packet's owner
    std::vector<std::string> status; // "private", "read", "killed", ...
    std::vector<std::pair<std::string, std::string>> fields; // further fields, by name
};

struct ViewText {
    std::string body; // lines ended by '\n', in the message's charset
    std::vector<std::string> kludges; // "MSGID: ...", without their marks
};

// The header lines a person reads: "BBS: name", in file order.
struct ViewHeader {
    std::string format; // "qwk"
    std::vector<std::pair<std::string, std::string>> fields;
};

class PacketView {
public:
    virtual ~PacketView() = default;
    PacketView() = default;
    PacketView(const PacketView&) = delete;
    PacketView& operator=(const PacketView&) = delete;

    ViewHeader header;
    std::vector<ViewArea> areas;
    // Whether the format has tag bits a job may set.
    bool has_tags = false;

    virtual std::int64_t Count() const = 0;
    // The fields of message i (0 <= i < Count()); false when it cannot be
    // read.
    virtual bool Message(std::int64_t i, ViewMessage& m) = 0;
    virtual bool Text(std::int64_t i, ViewText& t) = 0;
};

} // namespace pkt
