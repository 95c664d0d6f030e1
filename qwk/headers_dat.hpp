// Synchronet's HEADERS.DAT (from its QWK reference): INI sections named by
// the hex byte offset of a message's header block in MESSAGES.DAT, holding
// "Key: value" lines (Utf8, Message-ID, In-Reply-To, WhenWritten, Subject,
// To, From, Sender, X-FTN-*...). And QWKE's TOREADER.EXT (the QWKE
// specification): "AREA n flags" and "ALIAS name" lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qwk {

struct HeaderSection {
    std::int64_t offset = 0; // from the section name
    std::string name; // the section name as written
    std::vector<std::pair<std::string, std::string>> fields; // in file order
    // The value of the first field of that key (ASCII case ignored), or
    // nullptr.
    const std::string* Get(std::string_view key) const;
};

// Parses HEADERS.DAT. Lines before the first section, and sections whose
// name is no hex number (offset -1), are kept as they are; "Key: value" and
// "Key=value" are both taken. Never fails.
void ParseHeadersDat(std::string_view bytes, std::vector<HeaderSection>& out);

// True when the section says its message is UTF-8 ("Utf8: true", "yes", 1).
bool IsUtf8Section(const HeaderSection& s);

struct ToreaderExt {
    std::vector<std::pair<std::uint16_t, std::string>> areas; // number, flags
    std::vector<std::string> aliases;
};

void ParseToreaderExt(std::string_view bytes, ToreaderExt& out);

} // namespace qwk
