// Synchronet's HEADERS.DAT (from its QWK reference): INI sections named by
// the hex byte offset of a message's header block in MESSAGES.DAT, holding
// "Key: value" lines (Utf8, Message-ID, In-Reply-To, WhenWritten, Subject,
// To, From, Sender, X-FTN-*...). And QWKE's TOREADER.EXT, as the public
// QWKE description lays it out: "AREA n flags" and "ALIAS name" lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qwk {

struct HeaderSection {
    std::int64_t offset = 0; // from the section name
    std::string name; // the section name as written
    std::vector<std::pair<std::string, std::string>> fields; // in file order
    // Where the section's lines stand in the file (after its name's line):
    // set by IndexHeadersDat, which leaves `fields` empty.
    std::int64_t body_at = -1;
    std::int64_t body_size = 0;
    // The value of the first field of that key (ASCII case ignored), or
    // nullptr.
    const std::string* Get(std::string_view key) const;
};

// Parses HEADERS.DAT. Lines before the first section, and sections whose
// name is no hex number (offset -1), are kept as they are; "Key: value" and
// "Key=value" are both taken. Never fails.
void ParseHeadersDat(std::string_view bytes, std::vector<HeaderSection>& out);

// The sections of HEADERS.DAT read as a stream: names, offsets and where
// their lines stand, without their fields, so that a packet of many
// messages costs little memory; ParseHeaderLines fills a section's fields
// from its lines later. `expected`: how many sections to make room for at
// once (the messages of the packet). False on a read error.
bool IndexHeadersDat(std::FILE* f, std::vector<HeaderSection>& out, std::size_t expected = 0);

// Adds the "Key: value" lines of `lines` to s.fields.
void ParseHeaderLines(std::string_view lines, HeaderSection& s);

// True when the section says its message is UTF-8 ("Utf8: true", "yes", 1).
bool IsUtf8Section(const HeaderSection& s);

struct ToreaderExt {
    std::vector<std::pair<std::uint16_t, std::string>> areas; // number, flags
    std::vector<std::string> aliases;
};

void ParseToreaderExt(std::string_view bytes, ToreaderExt& out);

} // namespace qwk
