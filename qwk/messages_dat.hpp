// MESSAGES.DAT (and a reply packet's BBSID.MSG): 128-byte blocks, a header
// block and the text blocks of each message ("QWK Mail Packet File Layout",
// P. Y. Lee); text lines end with 0xE3, or with LF in the messages that
// Synchronet flags UTF-8 in HEADERS.DAT; QWKE (its public description) puts
// To:, From: and Subject: lines longer than the header's 25 characters at
// the top of a text, and Synchronet its @MSGID:, @REPLY:, @TZ:, @CHRS:
// kludges. The scanner is the file's one owner: it reads each header once,
// checks its block count against the file's size once, and hands out
// message texts by offset.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qwk/records.hpp"

namespace qwk {

// A message as its header block places it.
struct MessageHead {
    std::int64_t offset = 0; // byte offset of the header block
    std::uint32_t stated_blocks = 0; // the header's count (0: no number)
    std::uint32_t blocks = 1; // what the file holds of it, header included
    std::uint16_t conference = 0; // resolved by the packet (one-byte form)
    bool killed = false;
    bool past_end = false; // the stated count runs past the end of the file
    QWK_HEADER raw{};

    // The 1-based block number an index gives for this message.
    std::uint32_t Block() const { return static_cast<std::uint32_t>(offset / kBlockSize) + 1; }
    std::int64_t TextOffset() const { return offset + kBlockSize; }
    std::int64_t TextSize() const { return (static_cast<std::int64_t>(blocks) - 1) * kBlockSize; }
};

// A problem the scan met, for --check.
struct ScanProblem {
    std::int64_t offset = 0;
    std::string what;
};

// Scans the file: `first_block` gets block 1 (the producer's text, or the
// BBS ID of a reply packet), `heads` every message in file order. A header
// whose count is 0 or unreadable takes one block; one whose count runs past
// the end takes what is left. Blank blocks (all spaces or NULs) where a
// header would stand are skipped, as an empty packet may hold a few. False
// only on a read error.
bool ScanMessages(std::FILE* f, std::string& first_block, std::vector<MessageHead>& heads,
                  std::vector<ScanProblem>& problems);

// In a reply packet's BBSID.MSG the number field of a header holds the
// conference the reply goes to (the conference field may be left blank);
// false when it holds no number.
bool ReplyConference(const MessageHead& head, std::uint16_t& conference);

// Reads a message's text blocks as stored (padding included).
bool ReadTextBlocks(std::FILE* f, const MessageHead& head, std::string& raw);

// A text split into what a reader shows and what it carries besides.
struct MessageText {
    std::string body; // lines ended by '\n', padding and kludges removed
    std::vector<std::pair<std::string, std::string>> kludges; // ("MSGID", "...")
    std::string long_to; // QWKE To: line, empty when none
    std::string long_from;
    std::string long_subject;
};

// Splits stored text blocks. 0xE3 ends a line; with `lf_lines` (UTF-8
// messages of Synchronet) LF does too, and a CR before it is dropped. The
// padding of the last block (spaces, NULs) goes. Leading "@NAME: value"
// kludge lines and QWKE "To: ", "From: ", "Subject: " lines are taken out
// of the body, up to the first line that is neither (a blank line right
// after them goes with them).
void SplitText(std::string_view raw, bool lf_lines, MessageText& out);

// The length of the text as a reader shows it: the stored bytes without the
// padding of the last block.
std::int64_t TextLength(std::string_view raw);

} // namespace qwk
