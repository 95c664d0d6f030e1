/*
 * Separates the control lines of a packet text from the body a person reads, and looks values up
 * among them. SplitKludges fills `kludges` and `text` of a MailMessage, and KludgeValue then
 * searches that list, so the split has to come first.
 */
#include "export/mail_message.hpp"

#include <cstring>

namespace pkt {

namespace {

bool StartsWith(std::string_view line, std::string_view prefix)
{
    return line.size() >= prefix.size() && line.compare(0, prefix.size(), prefix) == 0;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

void SplitKludges(const std::string& raw, MailMessage& m)
{
    // Both fields are emptied before `raw` is read, so `raw` must not be the message's own `text`.
    m.kludges.clear();
    m.text.clear();
    m.text.reserve(raw.size());
    std::size_t at = 0;
    while (at < raw.size()) {
        std::size_t end = at;
        while (end < raw.size() && raw[end] != '\r' && raw[end] != '\n')
            ++end;
        std::size_t next = end;
        // CR LF is stepped over as one line end; taken as two it would leave an empty line in the
        // body after each kludge.
        if (next < raw.size())
            next += raw[next] == '\r' && next + 1 < raw.size() && raw[next + 1] == '\n' ? 2 : 1;
        const std::string_view line(raw.data() + at, end - at);
        if (!line.empty() && line[0] == '\x01') {
            std::string_view k = line.substr(1);
            while (!k.empty() && (k.back() == ' ' || k.back() == '\t'))
                k.remove_suffix(1);
            m.kludges.emplace_back(k);
        } else if (StartsWith(line, "SEEN-BY:")) {
            // SEEN-BY is recognised without a leading 0x01 and kept whole.
            m.kludges.emplace_back(line);
        } else {
            // The body keeps its own line ends; the writer makes them LF.
            m.text.append(raw, at, next - at);
        }
        at = next;
    }
}

bool KludgeValue(const MailMessage& m, const char* name, std::string& value)
{
    const std::size_t n = std::strlen(name);
    for (const std::string& k : m.kludges) {
        // "MSGID: x", and the colon-less form some writers use ("INTL x").
        if (k.size() < n || !SameNameIgnoringCase(std::string_view(k).substr(0, n), name))
            continue;
        // The name must end here, at a colon, a blank or the end of the line, so "MSGID" does not
        // match "MSGIDX: 1".
        std::size_t at = n;
        if (at < k.size() && k[at] == ':')
            ++at;
        else if (at < k.size() && k[at] != ' ')
            continue;
        while (at < k.size() && k[at] == ' ')
            ++at;
        // A kludge with nothing after its name gives true and an empty value. When none matches,
        // `value` is left as it was.
        value = k.substr(at);
        return true;
    }
    return false;
}

} // namespace pkt
