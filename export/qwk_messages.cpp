#include "export/qwk_messages.hpp"

#include <cstdio>

#include "export/mail_headers.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace pkt {

namespace {

std::string Path(const qwk::QwkPacket& p, const std::string& name)
{
    std::string path = p.dir;
    if (!path.empty() && path.back() != '/')
        path.push_back('/');
    return path + name;
}

// The status bytes that say the message was read ("QWK Mail Packet File
// Layout"): '-' public, '*' private, '`' to the sysop, '^' and '#' behind
// a password.
bool ReadStatus(std::uint8_t status)
{
    return status == '-' || status == '*' || status == '`' || status == '^' || status == '#';
}

// HEADERS.DAT's WhenWritten, "20261221122000-0500 0ff0" (the time as the
// writer's clock had it, its offset from UTC, the zone's code): the date as
// ReadMailDate takes it and the zone; false when it is not of that form.
bool ReadWhenWritten(std::string_view v, std::string& when, std::string& zone)
{
    auto digits = [&](std::size_t at, std::size_t n) {
        if (at + n > v.size())
            return false;
        for (std::size_t i = at; i < at + n; ++i)
            if (v[i] < '0' || v[i] > '9')
                return false;
        return true;
    };
    if (!digits(0, 14))
        return false;
    when = std::string(v.substr(0, 4)) + "-" + std::string(v.substr(4, 2)) + "-" +
           std::string(v.substr(6, 2)) + " " + std::string(v.substr(8, 2)) + ":" +
           std::string(v.substr(10, 2)) + ":" + std::string(v.substr(12, 2));
    zone.clear();
    if (v.size() >= 19 && (v[14] == '+' || v[14] == '-') && digits(15, 4))
        zone = TzutcZone(v.substr(14, 5));
    return true;
}

bool StartsWithFolded(std::string_view s, std::string_view prefix)
{
    return s.size() > prefix.size() && plat::EqualIgnoreCase(s.substr(0, prefix.size()), prefix);
}

// A header field name RFC 5322 allows: printable ASCII but the colon.
bool FieldName(std::string_view name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (c <= ' ' || c > '~' || c == ':')
            return false;
    return true;
}

} // namespace

QwkMessages::QwkMessages(const qwk::QwkPacket& p, std::string packetName)
        : p_(p), packetName_(std::move(packetName))
{
    dat_.reset(plat::OpenFile(Path(p, p.messages_name), "rb"), [](std::FILE* f) {
        if (f != nullptr)
            (void)std::fclose(f);
    });
    auto names = std::make_shared<std::unordered_map<std::uint16_t, std::string>>();
    for (const qwk::Conference& c : p.control.conferences)
        names->emplace(c.number, c.name); // the first of a number listed twice
    names_ = std::move(names);
}

QwkMessages::QwkMessages(const QwkMessages& main, int)
        : p_(main.p_), packetName_(main.packetName_), dat_(main.dat_), names_(main.names_)
{}

std::unique_ptr<MailSource> QwkMessages::Another()
{
    return std::unique_ptr<MailSource>(new QwkMessages(*this, 0));
}

void QwkMessages::ReadLink(std::int64_t pos, std::uint32_t& area, std::uint32_t& number)
{
    const qwk::MessageHead& h = p_.messages[static_cast<std::size_t>(pos)];
    area = h.conference;
    number = qwk::ParseNumberField(
        {reinterpret_cast<const char*>(h.raw.number.data()), h.raw.number.size()});
}

void QwkMessages::Read(std::int64_t pos, MailMessage& m)
{
    const qwk::MessageHead& h = p_.messages[static_cast<std::size_t>(pos)];
    const bool hasSection = p_.ReadSection(h, section_);
    const bool utf8 = hasSection && qwk::IsUtf8Section(section_);
    const bool read = dat_ && qwk::ReadTextBlocks(dat_.get(), h, raw_);
    if (!read)
        raw_.clear();
    qwk::SplitText(raw_, utf8, split_);

    m = MailMessage{};
    const auto name = names_->find(h.conference);
    const std::string conf = std::to_string(h.conference);
    m.areaTitle = name != names_->end() ? name->second : std::string();
    // The folder and the made-up IDs go by the conference's name: its
    // number means something on one board only.
    m.areaTag = m.areaTitle.empty() ? "CONF" + conf : m.areaTitle;
    m.extra.areaHeader = m.areaTitle.empty() ? conf : conf + " " + m.areaTitle;
    m.extra.areaName = conf;
    m.extra.packetHeader = "X-QWK-Packet";

    // The header's 25 characters; the QWKE line where it gives the field,
    // and HEADERS.DAT's where it gives more.
    auto field = [&](std::string_view header, const std::string& qwke, const char* key,
                     const char* key2, std::string& out) {
        out = qwke.empty() ? std::string(header) : qwke;
        if (!hasSection)
            return;
        const std::string* v = section_.Get(key);
        if (v == nullptr && key2 != nullptr)
            v = section_.Get(key2);
        if (v != nullptr && v->size() > out.size())
            out = *v;
    };
    field(qwk::PaddedView(h.raw.from), split_.long_from, "From", "Sender", m.from);
    field(qwk::PaddedView(h.raw.to), split_.long_to, "To", nullptr, m.to);
    field(qwk::PaddedView(h.raw.subject), split_.long_subject, "Subject", nullptr, m.subject);
    m.dateText =
        std::string(qwk::PaddedView(h.raw.date)) + " " + std::string(qwk::PaddedView(h.raw.time));

    // ^A kludges and SEEN-BY lines an FTN echo left in the text come out of
    // the body as they do in a Blue Wave packet; the @ kludges go first.
    SplitKludges(split_.body, m);
    std::vector<std::string> kludges;
    kludges.reserve(split_.kludges.size() + m.kludges.size());
    for (const auto& [k, v] : split_.kludges)
        kludges.push_back(k + ": " + v);
    kludges.insert(kludges.end(), m.kludges.begin(), m.kludges.end());
    m.kludges = std::move(kludges);

    m.flags.read = ReadStatus(h.raw.status);
    m.flags.deleted = h.killed;
    m.number = qwk::ParseNumberField(
        {reinterpret_cast<const char*>(h.raw.number.data()), h.raw.number.size()});
    m.replyTo = qwk::ParseNumberField(
        {reinterpret_cast<const char*>(h.raw.reference.data()), h.raw.reference.size()});
    m.packetName = packetName_;
    m.position = pos;
    m.textCut = h.past_end || !read;

    if (utf8)
        m.extra.charset = "UTF-8";
    if (!hasSection)
        return;
    if (const std::string* v = section_.Get("Message-ID"))
        m.extra.messageId = InternetId(*v);
    if (const std::string* v = section_.Get("In-Reply-To"))
        m.extra.parentId = InternetId(*v);
    if (const std::string* v = section_.Get("WhenWritten"))
        if (!ReadWhenWritten(*v, m.extra.when, m.extra.zone))
            m.extra.when.clear();
    for (const auto& [k, v] : section_.fields) {
        if (!StartsWithFolded(k, "X-FTN-"))
            continue;
        if (FieldName(k))
            m.extra.headers.emplace_back(k, v);
        else
            m.extra.headers.emplace_back("X-FTN-Kludge", k + ": " + v);
    }
}

} // namespace pkt
