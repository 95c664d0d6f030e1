// The jobs that rewrite an unpacked QWK packet: the subject numbering, the
// removal of repeats, and the rebuild both lead to.
//
// A QWK reader keeps no delete mark, so a repeat is taken out of
// MESSAGES.DAT, and everything that points into that file follows: the
// conference indexes and PERSONAL.NDX (block numbers, "QWK Mail Packet File
// Layout", P. Y. Lee), HEADERS.DAT and VOTING.DAT (sections named by a
// header's hex byte offset, Synchronet's QWK reference), the logical numbers
// of the headers and CONTROL.DAT's message count. What no message change
// touches stays byte for byte: a message's blocks are copied as stored.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "qwk/qwk_packet.hpp"

namespace qwk {

// What the rebuild does with each message of the packet (by index into
// QwkPacket::messages).
struct RewritePlan {
    std::vector<bool> removed;
    // A message's new header block; its text stays as stored unless `text`
    // holds new text blocks (a multiple of 128 bytes) for it too.
    std::map<std::size_t, QWK_HEADER> header;
    std::map<std::size_t, std::string> text;
    // A new HEADERS.DAT Subject value for the message's section.
    std::map<std::size_t, std::string> headers_subject;

    explicit RewritePlan(std::size_t n) : removed(n, false) {}
    bool Empty() const;
};

// Writes the plan into the packet's directory: MESSAGES.DAT and the files
// that point into it, each only when its bytes change. `changed` gets the
// names rewritten. False with `why` when a file cannot be read or written;
// the files already written are then left half done in the work directory,
// which the run throws away.
bool RewritePacket(const QwkPacket& p, const RewritePlan& plan, std::vector<std::string>& changed,
                   std::string& why);

// One repeat: the message and the earlier one it repeats.
struct RepeatFound {
    std::size_t message = 0;
    std::size_t original = 0;
};

// The repeats of the packet, by the rule of the Blue Wave duplicate search:
// same conference, text length, subject and text bytes; the first one stays.
// Killed messages take no part (a reader hides them, so an active repeat of
// one is the copy that shows). Texts longer than `max_compared` are never
// taken as repeats. False on a read error.
bool FindRepeats(std::FILE* messages, const QwkPacket& p, std::int64_t max_compared,
                 std::vector<RepeatFound>& out, std::string& why);

// The subject numbering on one message: `direction` 1 puts "=%5u " and the
// length in front of the subject, -1 takes it off again.
struct NumberedSubject {
    bool changed = false;
    bool left_unnumbered = false; // no room in 25 characters, and no long form
    std::string before; // the subject as shown before (long form when there is one)
    std::string after;
};

// The length the numbering writes: the stored text without its padding and
// without the leading QWKE lines and kludges a reader does not show (and a
// blank line right after them), so that numbering the QWKE Subject: line
// does not change it.
std::int64_t NumberingLength(std::string_view raw, bool lf_lines);

// Numbers or unnumbers message `index`: the 25-character header field, the
// QWKE Subject: line of its text and its HEADERS.DAT Subject, kept in step.
// Fills the plan's entries for the message when something changes.
bool NumberMessage(std::FILE* messages, const QwkPacket& p, std::size_t index, int direction,
                   RewritePlan& plan, NumberedSubject& out, std::string& why);

// The bulletins of the packet: the files CONTROL.DAT names (welcome, news,
// goodbye), BLT-x.y and NEWFILES.DAT, as their names stand in the
// directory; never CONTROL.DAT, MESSAGES.DAT, an index or HEADERS.DAT,
// whatever CONTROL.DAT names.
std::vector<std::string> BulletinFiles(const QwkPacket& p, const std::vector<std::string>& names);

} // namespace qwk
