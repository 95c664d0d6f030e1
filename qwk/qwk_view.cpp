#include "qwk/qwk_view.hpp"

#include "platform/text.hpp"

namespace qwk {

namespace {

constexpr std::size_t kFieldWidth = 25;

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

// "mm-dd-yy" and "hh:mm" as "20yy-mm-ddThh:mm:00" (years 70 to 99 are
// 19yy, as the doors of the 1990s wrote them); "" when they are no date.
std::string IsoDate(std::string_view date, std::string_view time)
{
    auto num = [](std::string_view s, std::size_t at, int& v) {
        if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9')
            return false;
        v = (s[at] - '0') * 10 + (s[at + 1] - '0');
        return true;
    };
    int mo = 0, d = 0, y = 0, h = 0, mi = 0;
    if (date.size() != 8 || time.size() != 5 || !num(date, 0, mo) || !num(date, 3, d) ||
        !num(date, 6, y) || !num(time, 0, h) || !num(time, 3, mi) || time[2] != ':' ||
        (date[2] != '-' && date[2] != '/') || date[5] != date[2] || mo < 1 || mo > 12 || d < 1 ||
        d > 31 || h > 23 || mi > 59)
        return "";
    return plat::Format("%04d-%02d-%02dT%02d:%02d:00", y < 70 ? 2000 + y : 1900 + y, mo, d, h, mi);
}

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
        if (areaOf_.count(conf.number) != 0)
            continue;
        areaOf_[conf.number] = areas.size();
        areas.push_back({std::to_string(conf.number), "", conf.name, 0, 0});
    }
    dat_.reset(plat::OpenFile(Path(p, p.messages_name), "rb"));
    for (std::int64_t i = 0; i < Count(); ++i) {
        const MessageHead& h = p_.messages[static_cast<std::size_t>(i)];
        auto it = areaOf_.find(h.conference);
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

const HeaderSection* QwkView::Section(std::int64_t i)
{
    if (i != sectionAt_) {
        hasSection_ = p_.ReadSection(p_.messages[static_cast<std::size_t>(i)], section_);
        sectionAt_ = i;
    }
    return hasSection_ ? &section_ : nullptr;
}

bool QwkView::Load(std::int64_t i)
{
    if (i == splitAt_)
        return true;
    const MessageHead& h = p_.messages[static_cast<std::size_t>(i)];
    splitAt_ = -1;
    if (!dat_ || !ReadTextBlocks(dat_.get(), h, raw_))
        return false;
    const HeaderSection* s = Section(i);
    SplitText(raw_, s != nullptr && IsUtf8Section(*s), split_);
    splitAt_ = i;
    return true;
}

bool QwkView::Split(std::int64_t i, MessageText& out)
{
    if (i < 0 || i >= Count() || !Load(i))
        return false;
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
    m.date_iso = IsoDate(PaddedView(h.raw.date), PaddedView(h.raw.time));
    m.length = h.TextSize();
    // A field that fills its 25 characters may have been cut: QWKE gives it
    // whole at the top of the text.
    const bool full = m.to.size() == kFieldWidth || m.from.size() == kFieldWidth ||
                      m.subject.size() == kFieldWidth;
    const MessageText* t = full && Load(i) ? &split_ : nullptr;
    if (t != nullptr) {
        if (!t->long_to.empty())
            m.to = t->long_to;
        if (!t->long_from.empty())
            m.from = t->long_from;
        if (!t->long_subject.empty())
            m.subject = t->long_subject;
        m.utf8 = ChrsSaysUtf8(*t);
    }
    std::string_view ownerTo = t != nullptr ? std::string_view(t->long_to) : std::string_view();
    if (const HeaderSection* s = Section(i)) {
        m.utf8 = m.utf8 || IsUtf8Section(*s);
        if (const std::string* v = s->Get("To")) {
            m.to = *v;
            ownerTo = *v;
        }
        if (const std::string* v = s->Get("From"))
            m.from = *v;
        else if (const std::string* w = s->Get("Sender"))
            m.from = *w;
        if (const std::string* v = s->Get("Subject"))
            m.subject = *v;
        for (const char* key : {"Message-ID", "In-Reply-To", "WhenWritten"})
            if (const std::string* v = s->Get(key))
                m.fields.emplace_back(key, *v);
        for (const auto& [k, v] : s->fields)
            if (k.size() > 6 && plat::EqualIgnoreCase(k.substr(0, 6), "X-FTN-"))
                m.fields.emplace_back(k, v);
    }
    const std::string_view ref = PaddedView(h.raw.reference);
    if (!ref.empty() && ref != "0")
        m.fields.emplace_back("reference", std::string(ref));
    m.fields.emplace_back("conference", std::to_string(h.conference));
    StatusNames(h, m.status);
    m.own = IsOwnersMail(p_, h, ownerTo);
    return true;
}

bool QwkView::Text(std::int64_t i, pkt::ViewText& t)
{
    t = pkt::ViewText{};
    if (i < 0 || i >= Count() || !Load(i))
        return false;
    t.body = split_.body;
    for (const auto& [k, v] : split_.kludges)
        t.kludges.push_back(k + ": " + v);
    return true;
}

} // namespace qwk
