/*
 * Loads an unpacked packet into one QwkPacket and answers questions about its messages. LoadPacket
 * first sorts the directory's names into their roles, then reads CONTROL.DAT, the messages and the
 * indexes, and last HEADERS.DAT and TOREADER.EXT; the order matters, as the repair of conference
 * numbers needs both the conference list and the scanned heads. SectionOf and ReadSection find a
 * message's HEADERS.DAT section by its header's byte offset, through look-up data the load
 * prepares. IsOwnersMail combines the personal index, the sections and the control data.
 */
#include "qwk/qwk_packet.hpp"

#include <algorithm>

#include "platform/fileio.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace qwk {

std::string PathIn(std::string_view dir, std::string_view name)
{
    std::string p(dir);
    // An empty dir gives the bare name; a dir that ends in a slash of either kind gets no second
    // one.
    if (!p.empty() && p.back() != '/' && p.back() != '\\')
        p.push_back('/');
    p.append(name);
    return p;
}

bool ReadWholeFile(std::string_view path, std::string& bytes)
{
    bytes.clear();
    plat::FilePtr f(plat::OpenFile(path, "rb"));
    if (!f)
        return false;
    char buf[65536];
    for (;;) {
        std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
        bytes.append(buf, n);
        // A short read means the end or an error, and ferror tells which. A file of exactly 65536
        // bytes takes a second read, which returns 0.
        if (n < sizeof buf)
            return std::ferror(f.get()) == 0;
    }
}

const HeaderSection* QwkPacket::SectionOf(const MessageHead& m) const
{
    if (sections_in_order_) {
        auto at = std::lower_bound(
            headers.begin(), headers.end(), m.offset,
            [](const HeaderSection& h, std::int64_t offset) { return h.offset < offset; });
        return at == headers.end() || at->offset != m.offset ? nullptr : &*at;
    }
    // Index 0 sorts before any other entry of the same offset, so among sections that share an
    // offset the one with the lowest index is found.
    auto it = std::lower_bound(section_at_.begin(), section_at_.end(),
                               std::pair<std::int64_t, std::size_t>{m.offset, 0});
    if (it == section_at_.end() || it->first != m.offset)
        return nullptr;
    return &headers[it->second];
}

bool QwkPacket::ReadSection(const MessageHead& m, HeaderSection& out) const
{
    const HeaderSection* s = SectionOf(m);
    if (s == nullptr)
        return false;
    if (!sections_indexed) {
        out = *s;
        return true;
    }
    // The indexed section gives the place of its lines (body_at, body_size); they are read and
    // parsed now. A short or failed read still returns true, with the fields it could get.
    out = *s;
    out.fields.clear();
    if (!headers_file_ || s->body_size <= 0)
        return true;
    std::string lines(static_cast<std::size_t>(s->body_size), '\0');
    const std::int64_t got =
        plat::ReadStreamAt(headers_file_.get(), s->body_at, lines.data(), lines.size());
    lines.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    ParseHeaderLines(lines, out);
    return true;
}

bool QwkPacket::IsUtf8(const MessageHead& m) const
{
    HeaderSection s;
    return ReadSection(m, s) && IsUtf8Section(s);
}

bool LoadPacket(std::string_view dir, QwkPacket& p, std::string& why)
{
    return LoadPacket(dir, p, why, LoadOptions{});
}

bool LoadPacket(std::string_view dir, QwkPacket& p, std::string& why, const LoadOptions& opt)
{
    p = QwkPacket{};
    p.dir = std::string(dir);
    std::vector<std::string> names;
    if (!plat::ListDirectory(dir, names)) {
        why = std::string(dir) + ": cannot list";
        return false;
    }
    // Sorted names make the result independent of the order the system lists them in, and put the
    // indexes in name order.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        std::uint16_t conf = 0;
        if (plat::EqualIgnoreCase(n, kControlName)) {
            p.control_name = n;
        } else if (plat::EqualIgnoreCase(n, kMessagesName)) {
            p.messages_name = n;
        } else if (plat::EqualIgnoreCase(n, kPersonalName)) {
            p.personal.emplace();
            p.personal->name = n;
            p.personal->personal = true;
        } else if (IndexConference(n, conf)) {
            IndexFile ix;
            ix.name = n;
            ix.conference = conf;
            p.indexes.push_back(std::move(ix));
        } else if (plat::EqualIgnoreCase(n, kHeadersName)) {
            p.has_headers = true;
            // Also kept in other_files, since the last loop of the load finds the file by walking
            // that list.
            p.other_files.push_back(n);
        } else if (plat::EqualIgnoreCase(n, kToreaderName)) {
            p.has_toreader = true;
            p.other_files.push_back(n);
        } else {
            p.other_files.push_back(n);
        }
    }
    if (p.control_name.empty()) {
        why = std::string(kControlName) + ": missing";
        return false;
    }
    if (p.messages_name.empty()) {
        why = std::string(kMessagesName) + ": missing";
        return false;
    }
    std::string bytes;
    if (!ReadWholeFile(PathIn(dir, p.control_name), bytes)) {
        why = p.control_name + ": cannot read";
        return false;
    }
    std::string bad;
    if (!ParseControlDat(bytes, p.control, bad, &p.control_short_list)) {
        why = p.control_name + ": " + bad;
        return false;
    }
    {
        plat::FilePtr f(plat::OpenFile(PathIn(dir, p.messages_name), "rb"));
        if (!f || !ScanMessages(f.get(), p.first_block, p.messages, p.problems)) {
            why = p.messages_name + ": cannot read";
            return false;
        }
    }
    // Old doors wrote the conference as one byte and a space: taken as the
    // byte when the list knows it and not the two-byte value.
    for (MessageHead& m : p.messages) {
        // A stored 0x2005 becomes 5 when CONTROL.DAT lists 5 and does not list 8197.
        const std::uint16_t low = m.conference & 0xFF;
        if ((m.conference >> 8) == ' ' && FindConference(p.control, m.conference) == nullptr &&
            FindConference(p.control, low) != nullptr)
            m.conference = low;
    }
    auto readIndex = [&](IndexFile& ix) {
        if (!ReadWholeFile(PathIn(dir, ix.name), bytes)) {
            why = ix.name + ": cannot read";
            return false;
        }
        ParseIndex(bytes, ix);
        return true;
    };
    for (IndexFile& ix : p.indexes)
        if (!readIndex(ix))
            return false;
    if (p.personal) {
        if (!readIndex(*p.personal))
            return false;
        // A sorted copy for the binary search in IsOwnersMail; blocks keeps the order of the file.
        p.personal_sorted_ = p.personal->blocks;
        std::sort(p.personal_sorted_.begin(), p.personal_sorted_.end());
    }
    for (const std::string& n : p.other_files) {
        if (plat::EqualIgnoreCase(n, kHeadersName)) {
            p.headers_name = n;
            if (opt.section_fields) {
                if (!ReadWholeFile(PathIn(dir, n), bytes)) {
                    why = n + ": cannot read";
                    return false;
                }
                ParseHeadersDat(bytes, p.headers);
            } else {
                // The stream stays open in the packet, because ReadSection goes back to it for the
                // fields. Copies of the packet share it, and it closes with the last of them.
                p.headers_file_.reset(plat::OpenFile(PathIn(dir, n), "rb"), plat::FileCloser{});
                if (!p.headers_file_ ||
                    !IndexHeadersDat(p.headers_file_.get(), p.headers, p.messages.size() + 1)) {
                    why = n + ": cannot read";
                    return false;
                }
                p.sections_indexed = true;
            }
            // Writers put the sections in the order of their messages: then
            // the sections themselves are the sorted list, and 100,000 of
            // them need no second one.
            p.sections_in_order_ = std::is_sorted(
                p.headers.begin(), p.headers.end(),
                [](const HeaderSection& a, const HeaderSection& b) { return a.offset < b.offset; });
            if (p.sections_in_order_)
                continue;
            // Sections with a negative offset are left out: they belong to no message, as message
            // offsets begin at 128.
            p.section_at_.reserve(p.headers.size());
            for (std::size_t i = 0; i < p.headers.size(); ++i)
                if (p.headers[i].offset >= 0)
                    p.section_at_.emplace_back(p.headers[i].offset, i);
            std::sort(p.section_at_.begin(), p.section_at_.end());
        } else if (plat::EqualIgnoreCase(n, kToreaderName)) {
            if (!ReadWholeFile(PathIn(dir, n), bytes)) {
                why = n + ": cannot read";
                return false;
            }
            ParseToreaderExt(bytes, p.toreader);
        }
    }
    return true;
}

bool IsOwnersMail(const QwkPacket& p, const MessageHead& m, std::string_view long_to)
{
    // A personal index decides alone, even an empty one; the name tests below run only without it.
    // Its numbers are compared with Block(), the 1-based block of the header.
    if (p.personal)
        return std::binary_search(p.personal_sorted_.begin(), p.personal_sorted_.end(), m.Block());
    std::string_view to = long_to;
    HeaderSection s;
    if (to.empty()) {
        if (p.ReadSection(m, s) && s.Get("To") != nullptr)
            to = *s.Get("To");
        else
            to = PaddedView(m.raw.to);
    }
    // An empty user name is not compared, or a message with an empty To would count as the
    // owner's.
    if (!p.control.user.empty() && plat::EqualIgnoreCase(to, p.control.user))
        return true;
    for (const std::string& a : p.toreader.aliases)
        if (plat::EqualIgnoreCase(to, a))
            return true;
    return false;
}

} // namespace qwk
