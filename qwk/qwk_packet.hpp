// A QWK packet unpacked in a directory: every file read once by its owner
// and the results put together, for the jobs of the Unix face.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qwk/control_dat.hpp"
#include "qwk/headers_dat.hpp"
#include "qwk/index_files.hpp"
#include "qwk/messages_dat.hpp"
#include "qwk/records.hpp"

namespace qwk {

inline constexpr char kControlName[] = "CONTROL.DAT";
inline constexpr char kMessagesName[] = "MESSAGES.DAT";
inline constexpr char kPersonalName[] = "PERSONAL.NDX";
inline constexpr char kHeadersName[] = "HEADERS.DAT";
inline constexpr char kToreaderName[] = "TOREADER.EXT";

struct QwkPacket {
    std::string dir;
    std::string control_name; // names as they stand in the directory
    std::string messages_name;
    ControlDat control;
    bool control_short_list = false;
    std::string first_block;
    std::vector<MessageHead> messages; // file order
    std::vector<ScanProblem> problems; // from the scan of MESSAGES.DAT
    std::vector<IndexFile> indexes; // NNN.NDX, by name
    std::optional<IndexFile> personal;
    bool has_headers = false;
    std::vector<HeaderSection> headers;
    bool has_toreader = false;
    ToreaderExt toreader;
    std::vector<std::string> other_files; // bulletins and the rest

    // The HEADERS.DAT section of a message, or nullptr. With
    // LoadOptions::section_fields off its fields are empty: ReadSection
    // gives them.
    const HeaderSection* SectionOf(const MessageHead& m) const;
    // The section of a message with its fields, read from the file when the
    // load left them out; false when the message has none.
    bool ReadSection(const MessageHead& m, HeaderSection& out) const;
    // Whether a message's text is UTF-8 (HEADERS.DAT's Utf8, a CHRS kludge
    // naming UTF-8 is seen by the caller from the split text).
    bool IsUtf8(const MessageHead& m) const;

    std::string headers_name; // as it stands in the directory
    bool sections_indexed = false; // loaded without their fields
    std::shared_ptr<std::FILE> headers_file_; // open while sections_indexed

    // Filled by LoadPacket for the look-ups above.
    bool sections_in_order_ = false; // `headers` sorted by offset: section_at_ not made
    std::vector<std::pair<std::int64_t, std::size_t>> section_at_; // offset, index; sorted
    std::vector<std::uint32_t> personal_sorted_; // PERSONAL.NDX's blocks, sorted
};

// Loads the packet in `dir`. False with `why` ("CONTROL.DAT: ...") when a
// file that must be there is missing or unreadable, or CONTROL.DAT cannot be
// parsed. Conference numbers written as one byte and a space are read as the
// byte when CONTROL.DAT lists that conference and not the two-byte value.
bool LoadPacket(std::string_view dir, QwkPacket& p, std::string& why);

struct LoadOptions {
    // Parse every HEADERS.DAT field now; off, the sections are only indexed
    // (a packet of 100,000 messages then holds a few MB instead of tens).
    bool section_fields = true;
};
bool LoadPacket(std::string_view dir, QwkPacket& p, std::string& why, const LoadOptions& opt);

// A packet file's path: `name` in the directory `dir`.
std::string PathIn(std::string_view dir, std::string_view name);

// Reads a whole small file (CONTROL.DAT, an index, HEADERS.DAT).
bool ReadWholeFile(std::string_view path, std::string& bytes);

// Whether a message is addressed to the owner: PERSONAL.NDX lists it when
// the packet has one; else its To (the QWKE To: line or HEADERS.DAT's To
// when given) equals CONTROL.DAT's user or a TOREADER.EXT alias, ASCII case
// ignored. A `long_to` given is taken as the To.
bool IsOwnersMail(const QwkPacket& p, const MessageHead& m, std::string_view long_to);

} // namespace qwk
