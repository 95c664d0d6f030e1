// Text from the packet as the Unix face shows it to a person: line ends as
// LF, kludge lines (those that begin with byte 0x01) left out or shown as
// "@...", every other control character but TAB as ^X (so that no packet can
// send escape sequences to a terminal), and code page 437 turned into UTF-8
// when asked. The DOS face never uses this: it writes the packet's bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/charset.hpp"

namespace pkt {

struct ShowStyle {
    bool utf8 = true; // convert from code page 437
    bool kludges = false; // show kludge lines as "@KLUDGE ..."
};

// Appends `c` as shown: a control character as ^X, anything else as it is
// (still in code page 437).
void AppendShownByte(unsigned char c, std::string& out);

// `raw` with every control character shown as ^X, still in code page 437.
std::string ShowBytes(std::string_view raw);

// A record field (a name, a subject, a date, a title) as shown: controls,
// line ends included, as ^X, then converted.
std::string ShowField(std::string_view raw, const ShowStyle& style, plat::Cp437ToUtf8& conv);

// A message text fed in pieces of any size; the pieces' borders do not
// change the result. CR, CR LF and LF each end a line with one LF.
class TextView {
public:
    TextView(const ShowStyle& style, plat::Cp437ToUtf8& conv) : style_(style), conv_(conv) {}

    void Feed(const char* p, std::size_t n, std::string& out);
    // The text has ended: a last line without its line end gets one, so
    // that what follows starts on a line of its own.
    void Finish(std::string& out);

    // The kludge lines seen so far (without their 0x01 and line end),
    // converted; for the machine-readable output, which keeps them apart.
    const std::vector<std::string>& Kludges() const { return kludges_; }

private:
    void EndLine(std::string& out);
    void Flush(std::string& out);

    ShowStyle style_;
    plat::Cp437ToUtf8& conv_;
    std::string pending_; // shown bytes of the current piece, still CP437
    std::string kludge_; // the kludge line being read
    bool lineStart_ = true;
    bool inKludge_ = false;
    bool afterCr_ = false; // a CR ended the last line; an LF now belongs to it
    std::vector<std::string> kludges_;
};

} // namespace pkt
