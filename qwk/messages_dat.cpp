/*
 * Cuts MESSAGES.DAT into messages by following the block counts in its headers, then reads and
 * splits their texts on demand. ScanMessages walks the file once and keeps heads, not texts;
 * ReadTextBlocks takes such a head and the same file and fetches the stored bytes, padding
 * included; SplitText strips the padding through TextLength and parts the lines above the body
 * from the body. Nothing is kept between the calls but what the caller holds.
 */
#include "qwk/messages_dat.hpp"

#include <cstring>

#include "packet/message_files.hpp"

namespace qwk {

namespace {

bool IsBlank(const std::uint8_t* b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (b[i] != ' ' && b[i] != 0)
            return false;
    return true;
}

char LowerAZ(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `line` begins with `prefix`, ASCII case ignored.
bool HasPrefix(std::string_view line, std::string_view prefix)
{
    if (line.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (LowerAZ(line[i]) != LowerAZ(prefix[i]))
            return false;
    return true;
}

std::string_view TrimLeft(std::string_view s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    return s;
}

// "@MSGID: value": an @, a name of capitals, digits and '-', a colon.
bool KludgeLine(std::string_view line, std::string& name, std::string& value)
{
    if (line.size() < 3 || line[0] != '@')
        return false;
    std::size_t i = 1;
    while (i < line.size() && ((line[i] >= 'A' && line[i] <= 'Z') ||
                               (line[i] >= '0' && line[i] <= '9') || line[i] == '-'))
        ++i;
    // A run with no name (i == 1) or no colon after it makes the line plain text.
    if (i == 1 || i >= line.size() || line[i] != ':')
        return false;
    name.assign(line.substr(1, i - 1));
    value.assign(TrimLeft(line.substr(i + 1)));
    return true;
}

} // namespace

bool ScanMessages(std::FILE* f, std::string& first_block, std::vector<MessageHead>& heads,
                  std::vector<ScanProblem>& problems)
{
    first_block.clear();
    heads.clear();
    pkt::FileCursor cur(f);
    if (!cur)
        return false;
    const std::int64_t size = cur.Size();
    if (size <= 0)
        return true;
    std::uint8_t block[kBlockSize];
    std::size_t got = cur.ReadAt(0, block, sizeof block);
    first_block.assign(reinterpret_cast<const char*>(block), got);
    // A file of 1000 bytes reports offset 896: seven whole blocks, then 104 bytes that the scan
    // below leaves out.
    if (size % kBlockSize != 0)
        problems.push_back({size - size % kBlockSize, "ends in a partial block"});
    const std::int64_t whole = size / kBlockSize;
    // Counted from 0 here: block 0 is the one kept in first_block, so headers are looked for from
    // block 1 on.
    std::int64_t at = 1;
    while (at < whole) {
        MessageHead h;
        h.offset = at * kBlockSize;
        if (cur.ReadAt(h.offset, &h.raw, sizeof h.raw) != sizeof h.raw)
            return false;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&h.raw);
        h.stated_blocks = ParseBlockCount(h.raw.blocks);
        if (h.stated_blocks == 0) {
            if (!IsBlank(bytes, sizeof h.raw))
                problems.push_back({h.offset, "no message header (block count " +
                                                  std::string(PaddedView(h.raw.blocks)) + ")"});
            // Without a count there is no telling where the next header stands, so the next block
            // is tried.
            ++at;
            continue;
        }
        h.killed = h.raw.active == kKilled;
        h.conference = h.raw.conference.get();
        // With 10 whole blocks and a header at block 7, a count of 5 is cut to the 3 that are
        // left.
        std::int64_t left = whole - at;
        if (h.stated_blocks > left) {
            h.past_end = true;
            h.blocks = static_cast<std::uint32_t>(left);
            problems.push_back({h.offset, "block count " + std::to_string(h.stated_blocks) +
                                              " runs past the end of the file"});
        } else {
            h.blocks = h.stated_blocks;
        }
        // blocks is at least 1 in both cases, so the loop moves on and the offsets in heads rise
        // strictly; look-ups by offset depend on that order.
        at += h.blocks;
        heads.push_back(h);
    }
    return true;
}

bool ReadTextBlocks(std::FILE* f, const MessageHead& head, std::string& raw)
{
    const std::int64_t n = head.TextSize();
    // A head of one block has no text: TextSize is 0 and the file is not touched.
    raw.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    if (raw.empty())
        return true;
    pkt::FileCursor cur(f, pkt::AtOffsets{head.TextOffset() + n});
    return cur.ReadAt(head.TextOffset(), raw.data(), raw.size()) == raw.size();
}

std::int64_t TextLength(std::string_view raw)
{
    std::size_t n = raw.size();
    while (n > 0 && (raw[n - 1] == ' ' || raw[n - 1] == '\0'))
        --n;
    return static_cast<std::int64_t>(n);
}

void SplitText(std::string_view raw, bool lf_lines, MessageText& out)
{
    // Clears out first, so raw must not view a string that out holds. The lines below are views
    // into raw and are copied only as they go into out.
    out = MessageText{};
    raw = raw.substr(0, static_cast<std::size_t>(TextLength(raw)));
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const auto c = static_cast<unsigned char>(raw[i]);
        if (c == kLineEnd || (lf_lines && c == '\n')) {
            std::string_view line = raw.substr(start, i - start);
            if (c == '\n' && !line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            lines.push_back(line);
            start = i + 1;
        }
    }
    // Text behind the last line end is a line of its own; in the body it gets a line end like the
    // others.
    if (start < raw.size())
        lines.push_back(raw.substr(start));

    std::size_t first = 0;
    bool taken = false;
    for (; first < lines.size(); ++first) {
        std::string_view line = lines[first];
        std::string name;
        std::string value;
        if (KludgeLine(line, name, value)) {
            out.kludges.emplace_back(std::move(name), std::move(value));
        } else if (HasPrefix(line, "To: ")) {
            out.long_to.assign(TrimLeft(line.substr(4)));
        } else if (HasPrefix(line, "From: ")) {
            out.long_from.assign(TrimLeft(line.substr(6)));
        } else if (HasPrefix(line, "Subject: ")) {
            out.long_subject.assign(TrimLeft(line.substr(9)));
        } else {
            break;
        }
        taken = true;
    }
    // Without head lines a blank first line belongs to the body and stays.
    if (taken && first < lines.size() && lines[first].empty())
        ++first;
    for (std::size_t i = first; i < lines.size(); ++i) {
        out.body.append(lines[i]);
        out.body.push_back('\n');
    }
}

} // namespace qwk
