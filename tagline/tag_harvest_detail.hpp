// The tag-line harvest as a pure byte machine, so that it can be fed a text
// in blocks of any size and tested without a packet.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pkt {

// Scans one message text for tag lines. Feed() takes the text in pieces of
// any size; the result does not depend on where the pieces are cut. Each tag
// line found is appended to `out` as it goes into the tag-line file: the
// addressee name replaced by "@N@", followed by "\n".
class TagScanner {
public:
    static constexpr std::size_t kMaxTag = 127;

    explicit TagScanner(std::string_view to) : to_(to) {}

    void Feed(const char* p, std::size_t n, std::string& out);
    // The text has ended: a tag line still being captured is complete.
    void Finish(std::string& out);

private:
    enum class State : std::uint8_t {
        LineStart, // matching the signature; count_ characters so far
        PassOver, // no tag line: up to and including the next CR
        Blanks, // signature matched, dropping the blanks after it
        Capture, // taking the tag line's text
        DropOne, // 127 characters taken: the next byte is dropped
    };

    void Emit(std::string& out);

    std::string_view to_;
    State state_ = State::LineStart;
    int count_ = 0;
    std::array<char, kMaxTag> tline_{};
    std::size_t tcnt_ = 0;
};

// Appends one captured line as the tag-line file holds it: every occurrence of
// `to`, left to right and without overlaps, replaced by "@N@", then "\n". An
// empty name replaces nothing. The line ends at its first NUL byte, as a
// C string would.
void AppendTagLine(std::string_view line, std::string_view to, std::string& out);

// The whole harvest of one text, for tests and callers that hold the text.
std::string HarvestText(std::string_view text, std::string_view to);

} // namespace pkt
