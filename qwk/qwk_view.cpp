/*
 * Presents an unpacked QWK packet as the generic view types: header fields, areas with their
 * counts, message heads and texts. The constructor lists the conferences, opens the message file
 * and then runs each message through Message(), so the area map and the file must be ready before
 * that loop. Message() and Text() both get text through Split(), which keeps the last message it
 * split, so asking for a head and then its text can cost one read. Head values come in layers, the
 * fixed header first, then the long QWKE values, then the packet's header section, and a later
 * layer wins.
 */
#include "qwk/qwk_view.hpp"

#include "platform/text.hpp"

namespace qwk {

namespace {

constexpr std::size_t kFieldWidth = 25;

// An empty directory gives the bare name, not one under the root: "" with "A.DAT" stays "A.DAT",
// while "work" gives "work/A.DAT".
std::string Path(const QwkPacket& p, const std::string& name)
{
    std::string path = p.dir;
    if (!path.empty() && path.back() != '/')
        path.push_back('/');
    return path + name;
}

// The status byte's meaning ("QWK Mail Packet File Layout").
void StatusNames(const MessageHead& h, std::vector<std::string>& out)
{
    switch (h.raw.status) {
    case '-':
        out.emplace_back("read");
        break;
    case '+':
        out.emplace_back("private");
        break;
    case '*':
        out.insert(out.end(), {"private", "read"});
        break;
    case '~':
        out.emplace_back("to_sysop");
        break;
    case '`':
        out.insert(out.end(), {"to_sysop", "read"});
        break;
    case '%':
        out.emplace_back("password");
        break;
    case '^':
        out.insert(out.end(), {"password", "read"});
        break;
    case '!':
        out.emplace_back("group_password");
        break;
    case '#':
        out.insert(out.end(), {"group_password", "read"});
        break;
    case '$':
        out.emplace_back("group_password_all");
        break;
    default:
        break;
    }
    if (h.killed)
        out.emplace_back("killed");
    if (h.raw.nettag == '*')
        out.emplace_back("network");
}

// Only the first five characters of the value count, so a level after the name does no harm:
// "utf-8 4" matches. The kludge name itself must be in capitals.
bool ChrsSaysUtf8(const MessageText& t)
{
    for (const auto& [k, v] : t.kludges)
        if ((k == "CHRS" || k == "CHARSET") && v.size() >= 5 &&
            plat::EqualIgnoreCase(v.substr(0, 5), "UTF-8"))
            return true;
    return false;
}

} // namespace

QwkView::QwkView(const QwkPacket& p) : p_(p)
{
    header.format = "qwk";
    const ControlDat& c = p.control;
    header.fields = {{"BBS", c.bbs_name}, {"City", c.city},     {"Phone", c.phone},
                     {"Sysop", c.sysop},  {"BBS ID", c.bbs_id}, {"Date", c.date + " " + c.time},
                     {"User", c.user}};
    for (const Conference& conf : c.conferences) {
        // When a conference number is listed twice, the first entry and its name stay.
        if (areaOf_.count(conf.number) != 0)
            continue;
        // The size before the push is the index the new area gets, so the map and the list stay in
        // step.
        areaOf_[conf.number] = areas.size();
        areas.push_back({std::to_string(conf.number), "", conf.name, 0, 0});
    }
    dat_.reset(plat::OpenFile(Path(p, p.messages_name), "rb"));
    for (std::int64_t i = 0; i < Count(); ++i) {
        const MessageHead& h = p_.messages[static_cast<std::size_t>(i)];
        auto it = areaOf_.find(h.conference);
        // A conference that has mail but no entry in the control data still gets an area, with an
        // empty name, after the listed ones.
        if (it == areaOf_.end()) {
            it = areaOf_.emplace(h.conference, areas.size()).first;
            areas.push_back({std::to_string(h.conference), "", "", 0, 0});
        }
        pkt::ViewArea& a = areas[it->second];
        ++a.messages;
        pkt::ViewMessage m;
        if (Message(i, m) && m.own)
            ++a.personal;
    }
}

// The caller checks the range of `i`. The result is a copy, so a caller may move parts out of it
// without harming the kept one.
bool QwkView::Split(std::int64_t i, MessageText& out)
{
    if (i == splitAt_) {
        out = split_;
        return true;
    }
    const MessageHead& h = p_.messages[static_cast<std::size_t>(i)];
    if (!dat_ || !ReadTextBlocks(dat_.get(), h, raw_))
        return false;
    // Reached only after a good read, so after a failed one `split_` still belongs to `splitAt_`.
    SplitText(raw_, p_.IsUtf8(h), split_);
    splitAt_ = i;
    out = split_;
    return true;
}

bool QwkView::Message(std::int64_t i, pkt::ViewMessage& m)
{
    if (i < 0 || i >= Count())
        return false;
    const MessageHead& h = p_.messages[static_cast<std::size_t>(i)];
    m = pkt::ViewMessage{};
    m.position = i;
    m.area = areaOf_.count(h.conference) != 0 ? areaOf_.at(h.conference) : 0;
    m.number =
        ParseNumberField({reinterpret_cast<const char*>(h.raw.number.data()), h.raw.number.size()});
    m.to = std::string(PaddedView(h.raw.to));
    m.from = std::string(PaddedView(h.raw.from));
    m.subject = std::string(PaddedView(h.raw.subject));
    m.date = std::string(PaddedView(h.raw.date)) + " " + std::string(PaddedView(h.raw.time));
    m.length = h.TextSize();
    // A field that fills its 25 characters may have been cut: QWKE gives it
    // whole at the top of the text.
    const bool full = m.to.size() == kFieldWidth || m.from.size() == kFieldWidth ||
                      m.subject.size() == kFieldWidth;
    MessageText t;
    // The text is read only when a field is full, which spares most work when the constructor
    // walks a large packet. If the read fails, the header's values stay and the message is still
    // shown.
    if (full && Split(i, t)) {
        if (!t.long_to.empty())
            m.to = t.long_to;
        if (!t.long_from.empty())
            m.from = t.long_from;
        if (!t.long_subject.empty())
            m.subject = t.long_subject;
        m.utf8 = ChrsSaysUtf8(t);
    }
    if (const HeaderSection* s = p_.SectionOf(h)) {
        m.utf8 = m.utf8 || IsUtf8Section(*s);
        if (const std::string* v = s->Get("To"))
            m.to = *v;
        if (const std::string* v = s->Get("From"))
            m.from = *v;
        else if (const std::string* w = s->Get("Sender"))
            m.from = *w;
        if (const std::string* v = s->Get("Subject"))
            m.subject = *v;
        for (const char* key : {"Message-ID", "In-Reply-To", "WhenWritten"})
            if (const std::string* v = s->Get(key))
                m.fields.emplace_back(key, *v);
        // The length test asks for a name after the prefix: "X-FTN-PID" is taken, a bare "X-FTN-"
        // is not.
        for (const auto& [k, v] : s->fields)
            if (k.size() > 6 && plat::EqualIgnoreCase(k.substr(0, 6), "X-FTN-"))
                m.fields.emplace_back(k, v);
    }
    const std::string_view ref = PaddedView(h.raw.reference);
    // A blank or "0" reference means the message answers none.
    if (!ref.empty() && ref != "0")
        m.fields.emplace_back("reference", std::string(ref));
    m.fields.emplace_back("conference", std::to_string(h.conference));
    StatusNames(h, m.status);
    m.own = IsOwnersMail(p_, h, full ? std::string_view(t.long_to) : std::string_view());
    return true;
}

bool QwkView::Text(std::int64_t i, pkt::ViewText& t)
{
    // Cleared first, so a failed call leaves no text from an earlier message.
    t = pkt::ViewText{};
    if (i < 0 || i >= Count())
        return false;
    MessageText s;
    if (!Split(i, s))
        return false;
    t.body = std::move(s.body);
    for (auto& [k, v] : s.kludges)
        t.kludges.push_back(k + ": " + v);
    return true;
}

} // namespace qwk
