/*
 * Turns one MailMessage into the bytes of an Internet message, either bare or as an mbox entry.
 * What needs a choice, such as the ID, the parent or the charset, is taken from m.extra first,
 * then from the kludges, and last from a default. Render is given the two IDs as arguments, but
 * asks CharsetOf itself and sends the message's texts through ToUtf8. The renderer keeps its
 * converters and its body buffer from one message to the next, so one object must not render in
 * two threads at once.
 */
#include "export/mail_render.hpp"

#include <optional>
#include <vector>

namespace pkt {

namespace {

// Changes only the ASCII letters a to z, whatever the locale, so the bytes of other characters
// stay as they are.
std::string Upper(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The address an origin line ends with: " * Origin: Harbour Light (2:5020/1042)".
std::optional<FtnAddress> OriginAddress(const std::string& text)
{
    // The search runs from the end, so an origin line quoted higher up in the text does not win
    // over the last one.
    std::size_t at = text.rfind("* Origin:");
    if (at == std::string::npos)
        return std::nullopt;
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos)
        end = text.size();
    // The last '(' of the line counts, as the system's name may hold parentheses of its own. One
    // that stands before the origin mark belongs to other text and gives no address. For the line
    // shown above, ReadFtnAddress gets "2:5020/1042)", closing parenthesis included.
    const std::size_t open = text.rfind('(', end);
    if (open == std::string::npos || open < at)
        return std::nullopt;
    return ReadFtnAddress(std::string_view(text).substr(open + 1, end - open - 1));
}

std::string AddressOf(const std::string& localPart, const FtnAddress& a)
{
    std::string out = localPart;
    out += '@';
    if (a.point != 0) {
        out += 'p';
        out += std::to_string(a.point);
        out += '.';
    }
    for (auto [letter, v] :
         {std::pair{'f', a.node}, std::pair{'n', a.net}, std::pair{'z', a.zone}}) {
        out += letter;
        out += std::to_string(v);
        out += '.';
    }
    out += ZoneDomain(a);
    return out;
}

// An Internet address as a REPLYADDR kludge gives it, "" when it is none.
std::string PlainAddress(std::string_view v)
{
    // The first and last characters of the ID are its angle brackets and are cut off; the test for
    // empty keeps size() - 2 from wrapping round.
    std::string id = InternetId(v);
    return id.empty() ? id : id.substr(1, id.size() - 2);
}

// The header name for a kludge: its own for those mail readers know,
// X-FTN-Kludge with the whole line for the rest.
std::string KludgeHeader(const std::string& k, std::string& value)
{
    static const char* const kOwn[] = {"MSGID", "REPLY", "PID", "SEEN-BY", "PATH"};
    for (const char* name : kOwn) {
        const std::string_view n(name);
        // The name has to end at a colon or a blank: "REPLYADDR x" begins with REPLY but goes on
        // with an 'A', so it becomes an X-FTN-Kludge. The size test must come first, as
        // k[n.size()] is read after it.
        if (k.size() > n.size() && Upper(std::string_view(k).substr(0, n.size())) == n &&
            (k[n.size()] == ':' || k[n.size()] == ' ')) {
            std::size_t at = n.size() + (k[n.size()] == ':' ? 1 : 0);
            while (at < k.size() && k[at] == ' ')
                ++at;
            value = k.substr(at);
            return std::string("X-FTN-") + name;
        }
    }
    value = k;
    return "X-FTN-Kludge";
}

void AddHeader(std::string& out, const std::string& name, const std::string& value)
{
    // A value that already holds a line break is taken as folded and is not folded a second time.
    std::string line = name + ": " + value;
    if (line.size() > 78 && line.find('\n') == std::string::npos)
        line = FoldAtBlanks(line);
    out += line;
    out += '\n';
}

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "Tue Dec 22 05:28:47 2026", the date of an mbox "From " line.
std::string AscDate(const MailDate& d)
{
    // Only the three letters of the weekday are used from this string, so the zone passed here
    // never shows. d.month must be 1 to 12, since it picks the entry of kMonths.
    const std::string full = Rfc5322Date(d, "+0000"); // "Tue, 22 Dec 2026 05:28:47 +0000"
    char buf[64];
    (void)std::snprintf(buf, sizeof buf, "%.3s %s %2d %02d:%02d:%02d %04d", full.c_str(),
                        kMonths[d.month - 1], d.day, d.hour, d.minute, d.second, d.year);
    return buf;
}

bool FromLine(std::string_view line)
{
    std::size_t i = 0;
    while (i < line.size() && line[i] == '>')
        ++i;
    return line.compare(i, 5, "From ") == 0;
}

} // namespace

std::string MessageIdOf(const MailMessage& m)
{
    if (!m.extra.messageId.empty())
        return m.extra.messageId;
    std::string v;
    if (KludgeValue(m, "MSGID", v))
        if (std::string id = GatewayMessageId(v); !id.empty())
            return id;
    if (KludgeValue(m, "Message-ID", v) || KludgeValue(m, "RFCID", v))
        if (std::string id = InternetId(v); !id.empty())
            return id;
    // The NUL between the fields keeps "ab" and "c" from giving the same key as "a" and "bc". The
    // writers recognise a message they hold by its ID, so changing the fields or their order would
    // make messages exported earlier count as new.
    std::string key = m.areaTag;
    for (const std::string* s : {&m.from, &m.to, &m.subject, &m.dateText}) {
        key += '\0';
        key += *s;
    }
    key += '\0';
    key += Hash128Hex(m.text);
    return "<NOMSGID_" + Hash128Hex(key) + "@" + TagDomain(m.areaTag) + ".invalid>";
}

std::string ParentIdOf(const MailMessage& m)
{
    if (!m.extra.parentId.empty())
        return m.extra.parentId;
    std::string v;
    if (KludgeValue(m, "REPLY", v))
        if (std::string id = GatewayMessageId(v); !id.empty())
            return id;
    if (KludgeValue(m, "In-Reply-To", v))
        if (std::string id = InternetId(v); !id.empty())
            return id;
    if (KludgeValue(m, "References", v)) {
        // References lists the oldest message first, so the last ID is the direct parent: "<a@x>
        // <b@y>" gives "<b@y>".
        const std::size_t open = v.rfind('<');
        if (open != std::string::npos)
            if (std::string id = InternetId(v.substr(open)); !id.empty())
                return id;
    }
    return std::string();
}

std::string CharsetOf(const MailMessage& m)
{
    // Returned as it stands, without the upper-casing and mapping below.
    if (!m.extra.charset.empty())
        return m.extra.charset;
    std::string v;
    if (!KludgeValue(m, "CHRS", v) && !KludgeValue(m, "CHARSET", v))
        return "IBM437";
    // The level after the blank is dropped: "LATIN-1 2" becomes "LATIN-1" and returns
    // "ISO-8859-1". A name in none of the lists goes back in upper case, for iconv to accept or
    // not.
    const std::string name = Upper(v.substr(0, v.find(' ')));
    if (name.empty() || name == "CP437" || name == "IBMPC" || name == "IBM437" || name == "PC-8" ||
        name == "ASCII" || name == "US-ASCII")
        return "IBM437";
    if (name == "LATIN-1" || name == "LATIN1")
        return "ISO-8859-1";
    if (name == "LATIN-2")
        return "ISO-8859-2";
    if (name == "LATIN-5")
        return "ISO-8859-9";
    if (name == "LATIN-9")
        return "ISO-8859-15";
    if (name == "MAC")
        return "MACINTOSH";
    if (name == "UTF8")
        return "UTF-8";
    return name;
}

MailRenderer::MailRenderer() = default;

void MailRenderer::ToUtf8(const std::string& charset, std::string_view in, std::string& out)
{
    if (charset == "IBM437") {
        cp437_.Append(in, out);
        return;
    }
    auto it = others_.find(charset);
    // A converter that is not Ready is kept as well, so an unknown charset is set up once per
    // renderer and not again for each text.
    if (it == others_.end())
        it = others_.emplace(charset, std::make_unique<plat::AnyToUtf8>(charset)).first;
    // A charset iconv does not know: the packets' own code page.
    if (!it->second->Ready())
        cp437_.Append(in, out);
    else
        it->second->Append(in, out);
}

std::string MailRenderer::Utf8(const std::string& charset, std::string_view in)
{
    std::string out;
    ToUtf8(charset, in, out);
    return out;
}

MailRenderer::Result MailRenderer::Render(const MailMessage& m, const std::string& id,
                                          const std::string& parent, std::int64_t packetTime,
                                          bool mbox, std::string& out)
{
    Result r;
    out.clear();
    const std::string charset = CharsetOf(m);
    const std::string from = VisibleControls(Utf8(charset, m.from));
    const std::string to = VisibleControls(Utf8(charset, m.to));
    const std::string unknown = "unknown@" + TagDomain(m.areaTag) + ".invalid";

    // The sender's address: the netmail fields, the MSGID's origin, the
    // origin line; else one that says it is none.
    std::string v;
    std::optional<FtnAddress> fromAddr;
    // With origZone 0 the netmail fields are passed over and the MSGID and origin line get their
    // turn. The point is not among those fields: it stays 0 unless FMPT names one.
    if (m.netmail && m.origZone != 0) {
        fromAddr = FtnAddress{m.origZone, m.origNet, m.origNode, 0, ""};
        if (KludgeValue(m, "FMPT", v))
            fromAddr->point = static_cast<unsigned>(std::atoi(v.c_str()));
    }
    if (!fromAddr && KludgeValue(m, "MSGID", v))
        fromAddr = ReadFtnAddress(v);
    if (!fromAddr)
        fromAddr = OriginAddress(m.text);
    std::string fromAddress = unknown;
    // A usable REPLYADDR wins even over the netmail fields; one without an Internet address in it
    // leaves the FTN address in use.
    if (KludgeValue(m, "REPLYADDR", v) && !PlainAddress(v).empty())
        fromAddress = PlainAddress(v);
    else if (fromAddr)
        fromAddress = AddressOf(LocalPart(from), *fromAddr);
    std::string toAddress = unknown;
    if (m.netmail && KludgeValue(m, "INTL", v))
        if (std::optional<FtnAddress> a = ReadFtnAddress(v)) {
            if (KludgeValue(m, "TOPT", v))
                a->point = static_cast<unsigned>(std::atoi(v.c_str()));
            toAddress = AddressOf(LocalPart(to), *a);
        }

    std::optional<MailDate> date;
    std::string zone;
    // extra.zone counts only together with extra.when. Beside the date text the zone comes from
    // TZUTC or TZUTCINFO, and it stays empty when neither is there.
    if (!m.extra.when.empty() && (date = ReadMailDate(m.extra.when))) {
        zone = m.extra.zone;
    } else {
        date = ReadMailDate(m.dateText);
        if (KludgeValue(m, "TZUTC", v) || KludgeValue(m, "TZUTCINFO", v))
            zone = TzutcZone(v);
    }
    MailDate when;
    if (date) {
        when = *date;
    } else {
        when = DateOfTime(packetTime);
        // This also replaces a zone that TZUTC set above, which belonged to the unreadable date
        // text and not to the packet's time.
        zone = "+0000";
        r.dateRepaired = true;
    }

    if (mbox)
        out += "From " + fromAddress + " " + AscDate(when) + "\n";
    AddHeader(out, "From", Mailbox(from, fromAddress));
    AddHeader(out, "To", Mailbox(to, toAddress));
    AddHeader(out, "Subject", UnstructuredValue(VisibleControls(Utf8(charset, m.subject))));
    AddHeader(out, "Date", Rfc5322Date(when, zone));
    AddHeader(out, "Message-ID", id);
    if (!parent.empty()) {
        AddHeader(out, "In-Reply-To", parent);
        AddHeader(out, "References", parent);
    }
    AddHeader(out, "MIME-Version", "1.0");
    AddHeader(out, "Content-Type", "text/plain; charset=utf-8");
    AddHeader(out, "Content-Transfer-Encoding", "8bit");
    const std::string& area = m.extra.areaHeader.empty() ? m.areaTag : m.extra.areaHeader;
    AddHeader(out, "X-Area", UnstructuredValue(VisibleControls(Utf8(charset, area))));
    AddHeader(out, m.extra.packetHeader, UnstructuredValue(VisibleControls(m.packetName)));
    AddHeader(out, "X-FTN-Date", UnstructuredValue(VisibleControls(Utf8(charset, m.dateText))));
    for (const std::string& k : m.kludges) {
        // KludgeHeader fills v, so it has to run before the value is converted on the next line.
        const std::string name = KludgeHeader(k, v);
        AddHeader(out, name, UnstructuredValue(VisibleControls(Utf8(charset, v))));
    }
    for (const auto& [name, value] : m.extra.headers)
        AddHeader(out, name, UnstructuredValue(VisibleControls(Utf8(charset, value))));
    if (mbox) {
        // An mbox has no file names to carry flags, so they go into the headers mail readers look
        // for: R for read and O for old, then A, F and D for answered, flagged and deleted.
        if (m.flags.read)
            AddHeader(out, "Status", "RO");
        std::string x;
        if (m.flags.replied)
            x += 'A';
        if (m.flags.flagged)
            x += 'F';
        if (m.flags.deleted)
            x += 'D';
        if (!x.empty())
            AddHeader(out, "X-Status", x);
    }
    out += '\n';

    // The body: UTF-8, every line end one LF, and in an mbox each From line
    // (behind any number of '>') quoted once more.
    body_.clear();
    ToUtf8(charset, m.text, body_);
    std::size_t at = 0;
    while (at < body_.size()) {
        std::size_t end = at;
        while (end < body_.size() && body_[end] != '\r' && body_[end] != '\n')
            ++end;
        // A text without a closing line end still gets one LF for its last line, while one that
        // ends in a line end leaves the loop by its condition and gains no empty line.
        const bool last = end == body_.size();
        const std::string_view line(body_.data() + at, end - at);
        if (mbox && FromLine(line))
            out += '>';
        out.append(line);
        out += '\n';
        if (last)
            break;
        // CR and LF together count as one line end and a lone CR or LF as one each, so "a\r\nb\rc"
        // gives three lines.
        at = end + (body_[end] == '\r' && end + 1 < body_.size() && body_[end + 1] == '\n' ? 2 : 1);
    }
    // The empty line closes the entry; MboxWriter takes a "From " line for the start of a message
    // only after an empty line.
    if (mbox)
        out += '\n';
    return r;
}

} // namespace pkt
