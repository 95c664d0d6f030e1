/*
 * Turns the bytes of CONTROL.DAT into a ControlDat, by line position. SplitLines first copies the
 * text into `out.lines`, and ParseControlDat then reads eleven fixed lines, pairs of conference
 * number and name, three file names, and whatever is left. Since position alone gives a line its
 * meaning, empty lines must be kept. FindConference searches the list built this way.
 */
#include "qwk/control_dat.hpp"

#include "qwk/records.hpp"

namespace qwk {

namespace {

std::vector<std::string> SplitLines(std::string_view bytes)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    // A final LF ends the loop without adding an empty last line, while empty lines in between are
    // kept.
    while (at < bytes.size()) {
        std::size_t nl = bytes.find('\n', at);
        std::size_t end = nl == std::string_view::npos ? bytes.size() : nl;
        std::string_view line = bytes.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // A DOS end-of-file mark ends the text.
        if (line.size() == 1 && line[0] == '\x1a' && nl == std::string_view::npos)
            break;
        lines.emplace_back(line);
        at = nl == std::string_view::npos ? bytes.size() : nl + 1;
    }
    return lines;
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool NumberLine(std::string_view line, std::uint32_t& v)
{
    bool ok = false;
    v = ParseNumberField(Trim(line), &ok);
    return ok;
}

} // namespace

// `out` is reset first and filled along the way, so after a false return it still holds what was
// read up to the failure.
bool ParseControlDat(std::string_view bytes, ControlDat& out, std::string& why, bool* short_list)
{
    out = ControlDat{};
    if (short_list != nullptr)
        *short_list = false;
    out.lines = SplitLines(bytes);
    const auto& L = out.lines;
    // Indexes 0 to 10 are read below without further checks.
    if (L.size() < 11) {
        why = "too few lines";
        return false;
    }
    out.bbs_name = L[0];
    out.city = L[1];
    out.phone = L[2];
    out.sysop = L[3];
    std::string_view id = L[4];
    std::size_t comma = id.find(',');
    // Without a comma, substr(0, npos) takes the whole line as the serial and bbs_id stays empty.
    // "123, ABC" gives "123" and "ABC".
    out.serial = std::string(Trim(id.substr(0, comma)));
    if (comma != std::string_view::npos)
        out.bbs_id = std::string(Trim(id.substr(comma + 1)));
    std::string_view when = L[5];
    comma = when.find(',');
    out.date = std::string(Trim(when.substr(0, comma)));
    if (comma != std::string_view::npos)
        out.time = std::string(Trim(when.substr(comma + 1)));
    out.user = std::string(Trim(L[6]));
    out.menu = L[7];
    std::uint32_t v = 0;
    if (!NumberLine(L[8], v)) {
        why = "line 9 (netmail conference) is no number";
        return false;
    }
    out.netmail_conference = static_cast<std::uint16_t>(v);
    if (!NumberLine(L[9], v)) {
        why = "line 10 (message count) is no number";
        return false;
    }
    out.message_count = static_cast<std::int32_t>(v);
    if (!NumberLine(L[10], v) || v > 65535) {
        why = "line 11 (conference count) is no number";
        return false;
    }
    // A count line of 4 states 5 conferences.
    out.stated_conferences = static_cast<std::int32_t>(v) + 1;
    std::size_t at = 11;
    for (std::int32_t i = 0; i < out.stated_conferences; ++i) {
        std::uint32_t num = 0;
        // The size test comes first, as both lines of a pair must exist. `at` moves only past a
        // complete pair: with a count line of 2 but two pairs listed, the third turn meets the
        // welcome file name at index 15, sets `short_list` and stops, and that line is then read
        // as `welcome`.
        if (at + 1 >= L.size() || !NumberLine(L[at], num) || num > 65535) {
            if (short_list != nullptr)
                *short_list = true;
            break;
        }
        out.conferences.push_back({static_cast<std::uint16_t>(num), L[at + 1]});
        at += 2;
    }
    // Names the file no longer has lines for stay empty.
    std::string* files[] = {&out.welcome, &out.news, &out.goodbye};
    for (std::string* f : files)
        if (at < L.size())
            *f = std::string(Trim(L[at++]));
    while (at < L.size())
        out.extra.push_back(L[at++]);
    return true;
}

// With duplicate numbers the first entry wins. The pointer leads into c.conferences and holds only
// while that list is unchanged.
const Conference* FindConference(const ControlDat& c, std::uint16_t number)
{
    for (const Conference& conf : c.conferences)
        if (conf.number == number)
            return &conf;
    return nullptr;
}

} // namespace qwk
