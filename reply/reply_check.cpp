/*
 * Checks a Blue Wave reply packet already read into a ReplyPacket and returns the problems found,
 * as errors and warnings. CheckReplyPacket makes a ReplyChecker for a single run. Run first
 * settles whether there is a packet at all and whether the download packet belongs to the same
 * board, then goes through archive, header, replies, requests and the two configuration files,
 * which all add to one result. The steps work from the flags, sizes and records the reading left
 * behind. The download packet is optional, so whatever compares with it tests the pointer first.
 * The functions ahead of the checker hold the rules for matching boards and areas.
 */
#include "reply/reply_check.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>

#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace pkt {

int ReplyCheckResult::Errors() const
{
    return static_cast<int>(std::count_if(problems.begin(), problems.end(), [](const Problem& p) {
        return p.severity == Problem::Severity::kError;
    }));
}

int ReplyCheckResult::Warnings() const
{
    // Whatever is not an error counts as a warning, so a third severity would be counted here as
    // well.
    return static_cast<int>(problems.size()) - Errors();
}

std::string DownloadId(const DownloadPacket& d)
{
    // Readers take 8 characters of packet_id and fall back on the file name.
    std::string id(FieldView(d.head.packet_id).substr(0, 8));
    return id.empty() ? d.base : id;
}

// The reply side is known by its file's base name, the download side by its packet ID, or by its
// own base name when that is empty.
bool SameBoard(const ReplyPacket& p, const DownloadPacket& d)
{
    return plat::EqualIgnoreCase(p.base, DownloadId(d));
}

// The pointer returned points into d.areas, so it is good only while `d` lives and its areas are
// not changed. Null means no area has the tag; when several do, the first is taken.
const INF_AREA_INFO* AreaOfEchotag(const DownloadPacket& d, const std::string& echotag)
{
    // Doors match the echotag ignoring case, never by area number: sysops
    // renumber their areas.
    for (const INF_AREA_INFO& a : d.areas)
        if (plat::EqualIgnoreCase(FieldView(a.echotag), echotag))
            return &a;
    return nullptr;
}

namespace {

using Sev = Problem::Severity;

std::string Num(std::int64_t v)
{
    return std::to_string(v);
}

// A name from the packet as a message shows it: as it is when it is plain
// printable ASCII, else quoted with its other bytes as \xNN.
std::string Name(std::string_view s)
{
    // A space, a quote and a backslash do not count as plain, so a name holding one is quoted and
    // its limits can be seen in the message. An empty name is quoted too and does not vanish from
    // the sentence.
    const bool plain = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b > 0x20 && b < 0x7F && b != '"' && b != '\\';
    });
    return plain ? std::string(s) : QuotedText(s);
}

// Looks through the whole width, since the end byte may stand anywhere in the field. A text that
// fills all N bytes leaves no room for it and gives false.
template <std::size_t N> bool HasNul(const Text<N>& f)
{
    return std::find(f.begin(), f.end(), tBYTE{0}) != f.end();
}

// The earliest time a board's message base holds: DOS dates begin in 1980.
constexpr std::int64_t k1980 = 315532800;

// Current Blue Wave doors read the first 10 requests and refuse wildcards.
constexpr std::size_t kDoorRequests = 10;

// Serves one Run: problems pile up in r_, and d_ may be set to null on the way, so a second Run
// would repeat what the first one found. It holds the packets by reference and pointer, and both
// must outlive it.
class ReplyChecker {
public:
    ReplyChecker(const ReplyPacket& p, const DownloadPacket* d) : p_(p), d_(d) {}
    ReplyCheckResult Run();

private:
    // Record 0 means the file or its header; replies, requests and areas are numbered from 1.
    void Add(Sev s, const std::string& file, std::int64_t record, const std::string& field,
             const std::string& value, const std::string& message)
    {
        r_.problems.push_back(Problem{s, file, record, field, value, message});
    }
    void File(Sev s, const std::string& file, const std::string& message)
    {
        Add(s, file, 0, "", "", message);
    }
    // Reports a field without an end byte and tells the caller whether to go on with it. Where
    // only the report matters, the caller drops the result with a void cast.
    template <std::size_t N>
    bool Ended(const std::string& file, std::int64_t record, const char* field, const Text<N>& f)
    {
        if (HasNul(f))
            return true;
        Add(Sev::kError, file, record, field, QuotedText(FieldView(f)),
            std::string(field) + " " + QuotedText(FieldView(f)) + " has no end byte");
        return false;
    }

    void Archive();
    void Header();
    void Replies();
    void Agreement(const ReplyMessage& m);
    void Requests();
    void Pdq();
    void Olc();

    const ReplyPacket& p_;
    const DownloadPacket* d_; // null, or a download packet of the same board
    ReplyCheckResult r_;
};

ReplyCheckResult ReplyChecker::Run()
{
    // An empty base ends the check with this one error; no other file of the archive is looked at.
    if (p_.base.empty()) {
        File(Sev::kError, "archive", "no .UPL file: not a Blue Wave reply packet");
        return r_;
    }
    // The board reports replies for another board worst: say it plainly,
    // and leave the areas unchecked, since they are another board's.
    if (d_ != nullptr && !SameBoard(p_, *d_)) {
        File(Sev::kError, "archive",
             "these replies are for " + Name(p_.base) + ", the download packet is " +
                 Name(DownloadId(*d_)));
        // Later steps take a non-null d_ to be the same board's packet, so this has to happen
        // before them. Otherwise echotags and login names would be held against the wrong board.
        d_ = nullptr;
    }
    Archive();
    // The other steps decide for themselves whether their file is there; this one would go on to
    // report an unnamed file.
    if (!p_.upl.empty())
        Header();
    Replies();
    Requests();
    Pdq();
    Olc();
    return r_;
}

void ReplyChecker::Archive()
{
    if (p_.upls.size() > 1) {
        std::string names;
        for (const std::string& u : p_.upls)
            names += (names.empty() ? "" : ", ") + Name(u);
        File(Sev::kError, "archive",
             "holds more than one reply packet (" + names + "); " + Name(p_.upls.front()) +
                 " is checked");
    }
    // Names that differ only in case unpack over each other.
    std::map<std::string, std::string> byFolded;
    for (const std::string& m : p_.members) {
        std::string folded = m;
        UpperAZ(folded);
        auto [it, fresh] = byFolded.emplace(folded, m);
        // The map keeps the first spelling. NOTE.TXT and note.txt fold to one key and are
        // reported, while the same spelling listed twice is not.
        if (!fresh && it->second != m)
            File(Sev::kError, "archive",
                 "members " + Name(it->second) + " and " + Name(m) + " differ only in case");
    }
    // Members nothing names go up unread.
    std::vector<std::string> named = {p_.upl, p_.req, p_.pdq, p_.olc};
    for (const ReplyMessage& m : p_.replies) {
        named.push_back(m.textFile);
        // An attachment's name counts only when the attribute says there is a file. A name left in
        // f_attach without the flag does not explain a member.
        if (m.rec.msg_attr.get() & UPL_HAS_FILE)
            named.push_back(FieldText(m.rec.f_attach));
    }
    for (const std::string& m : p_.members) {
        const plat::PathParts parts = plat::SplitPath(m);
        // Only the file name is compared, so a member stored under a directory still matches the
        // bare name in a record.
        const std::string base = parts.name + parts.ext;
        if (base.empty())
            continue;
        // The list holds "" for every kind of file the packet lacks; those entries are passed
        // over.
        const bool known = std::any_of(named.begin(), named.end(), [&](const std::string& n) {
            return !n.empty() && plat::EqualIgnoreCase(n, base);
        });
        if (!known)
            File(Sev::kWarning, "archive",
                 "member " + Name(m) + " is named nowhere in the reply packet");
    }
}

void ReplyChecker::Header()
{
    const std::string& f = p_.upl;
    if (!p_.uplRead) {
        File(Sev::kError, f, "cannot be read");
        return;
    }
    const UPL_HEADER& h = p_.head;
    // A file shorter than the struct cannot have supplied all the fields, so none of them is
    // judged.
    if (p_.uplSize < static_cast<std::int64_t>(sizeof h)) {
        File(Sev::kError, f,
             "shorter than its header (" + Num(p_.uplSize) + " bytes of " + Num(sizeof h) + ")");
        return;
    }
    const std::uint16_t hl = h.upl_header_len.get();
    const std::uint16_t rl = h.upl_rec_len.get();
    // Only lengths below the struct sizes are errors. A longer header or record still holds every
    // field known here, so it draws no complaint.
    if (hl < sizeof(UPL_HEADER))
        Add(Sev::kError, f, 0, "upl_header_len", Num(hl),
            "upl_header_len " + Num(hl) + " is below the header's size " + Num(sizeof(UPL_HEADER)) +
                "; the replies cannot be found");
    if (rl < sizeof(UPL_REC))
        Add(Sev::kError, f, 0, "upl_rec_len", Num(rl),
            "upl_rec_len " + Num(rl) + " is below the reply record's size " + Num(sizeof(UPL_REC)) +
                "; the replies cannot be read");
    if (p_.partial != 0)
        File(Sev::kError, f,
             "the reply records end in a partial record (" + Num(p_.partial) + " of " + Num(rl) +
                 " bytes)");
    // The first byte is looked at only when the end byte is there, so the field gives either the
    // error or the warning and not both.
    if (Ended(f, 0, "reader_name", h.reader_name) && h.reader_name[0] == 0)
        Add(Sev::kWarning, f, 0, "reader_name", "\"\"", "reader_name is empty");
    (void)Ended(f, 0, "reader_tear", h.reader_tear);
    // A version reads "2.10a Beta": a reader that stored the characters
    // themselves shows the door other ones.
    std::string version;
    const bool decoded = DecodeReaderVersion(h, version);
    // With bytes stored as the character less 10, a '2' stored as itself (50) reads as 60, which
    // is '<'. The digits 48 to 57 would read as 58 to 67, none of them a digit, so the first
    // character is enough to notice it. An empty version that decodes is let pass.
    if (!decoded || (!version.empty() && (version[0] < '0' || version[0] > '9')))
        Add(Sev::kWarning, f, 0, "vernum", QuotedText(FieldView(h.vernum)),
            "vernum " + QuotedText(FieldView(h.vernum)) +
                (decoded ? " reads as " + QuotedText(version) + ", no version"
                         : " does not read as a version") +
                " (each byte is the character less 10)");
    const bool login = Ended(f, 0, "loginname", h.loginname);
    (void)Ended(f, 0, "aliasname", h.aliasname);
    // Doors may compare the names with the user's as a safeguard.
    if (login && d_ != nullptr) {
        // Compared only when loginname has its end byte, since the missing one is already an
        // error. Case is ignored, and a difference is only a warning.
        const std::string mine = FieldText(h.loginname);
        const std::string theirs = FieldText(d_->head.loginname);
        if (!plat::EqualIgnoreCase(mine, theirs))
            Add(Sev::kWarning, f, 0, "loginname", QuotedText(mine),
                "loginname " + QuotedText(mine) + " is not the download packet's " +
                    QuotedText(theirs) + "; a door may refuse the replies");
    }
}

void ReplyChecker::Replies()
{
    const std::string& f = p_.upl;
    r_.replies = static_cast<std::int64_t>(p_.replies.size());
    // Same area, same text: the reader saved one reply twice.
    std::map<std::pair<std::string, std::string>, std::int64_t> seen;
    // One reply may collect several problems: the groups of tests below are independent, and a
    // fault in one field does not stop the others from being checked.
    for (const ReplyMessage& m : p_.replies) {
        const UPL_REC& r = m.rec;
        const std::int64_t k = m.record;
        // The fields differ in width and so in type; reducing each to its name and a bool lets one
        // list hold them all.
        for (const auto& [field, ok] :
             {std::pair{"from", HasNul(r.from)}, std::pair{"to", HasNul(r.to)},
              std::pair{"subj", HasNul(r.subj)}, std::pair{"echotag", HasNul(r.echotag)},
              std::pair{"filename", HasNul(r.filename)}, std::pair{"f_attach", HasNul(r.f_attach)},
              std::pair{"net_dest", HasNul(r.net_dest)}})
            if (!ok)
                Add(Sev::kError, f, k, field, "", std::string(field) + " has no end byte");
        const std::string name = FieldText(r.filename);
        // The order matters, as only the first case that applies is reported: a name must be there
        // and be plain before its file is missed, and the file must have been read before its text
        // is called empty. A file that cannot be read is reported under its own name instead of
        // the reply's record.
        if (name.empty())
            Add(Sev::kError, f, k, "filename", "\"\"", "filename is empty: the reply has no text");
        else if (name.find_first_of("/\\:") != std::string::npos || name == "." || name == "..")
            Add(Sev::kError, f, k, "filename", QuotedText(name),
                "filename " + QuotedText(name) + " is not a plain file name");
        else if (m.textFile.empty())
            Add(Sev::kError, f, k, "filename", QuotedText(name),
                "the text file " + Name(name) + " is not in the archive");
        else if (!m.textRead)
            Add(Sev::kError, m.textFile, 0, "", "", "cannot be read");
        else if (m.text.empty())
            Add(Sev::kError, f, k, "filename", QuotedText(name),
                "the text file " + Name(name) + " is empty");
        if (FieldView(r.echotag).empty())
            Add(Sev::kError, f, k, "echotag", "\"\"", "echotag is empty: the reply has no area");
        if (FieldView(r.from).empty())
            Add(Sev::kError, f, k, "from", "\"\"", "from is empty");
        const std::uint16_t attr = r.msg_attr.get();
        if (attr & UPL_NETMAIL) {
            // The network type decides which address counts: net_dest for Internet, zone, net and
            // node for anything else, unknown types included. The numbers count as missing only
            // when all three are 0.
            if (r.network_type == UPL_NET_INTERNET) {
                if (FieldView(r.net_dest).empty())
                    Add(Sev::kError, f, k, "net_dest", "\"\"",
                        "an e-mail reply without an address (net_dest is empty)");
            } else if (r.destzone.get() == 0 && r.destnet.get() == 0 && r.destnode.get() == 0) {
                Add(Sev::kError, f, k, "destzone", "0:0/0",
                    "a netmail reply without an address (0:0/0)");
            }
        }
        if (r.network_type != UPL_NET_FIDONET && r.network_type != UPL_NET_INTERNET)
            Add(Sev::kWarning, f, k, "network_type", Num(r.network_type),
                "network_type " + Num(r.network_type) + " is neither FidoNet (0) nor Internet (1)");
        if ((attr & UPL_HAS_FILE) && FieldView(r.f_attach).empty())
            Add(Sev::kError, f, k, "f_attach", "\"\"",
                "the reply says a file is attached, but f_attach is empty");
        // Zero and negative values are reported as no date, lower positive ones as too early. The
        // limit of 315532800 is 3652 days of 86400 seconds, 1 January 1980 in UTC.
        const std::int64_t date = r.unix_date.get();
        if (date <= 0)
            Add(Sev::kError, f, k, "unix_date", Num(date),
                "unix_date " + Num(date) + " is no date");
        else if (date < k1980)
            Add(Sev::kError, f, k, "unix_date", Num(date),
                "unix_date " + Num(date) + " lies before 1980, which a board's dates cannot hold");
        // Texts that are missing or empty stay out, or they would all pass for copies of one
        // another. The tag is folded to capitals because areas match ignoring case, so the same
        // text sent to "General" and "GENERAL" is a repeat.
        if (m.textRead && !m.text.empty()) {
            std::string tag = FieldText(r.echotag);
            UpperAZ(tag);
            auto [it, fresh] = seen.emplace(std::pair{tag, m.text}, k);
            if (!fresh)
                Add(Sev::kWarning, f, k, "filename", QuotedText(name),
                    "repeats reply " + Num(it->second) + " (same area, same text)");
        }
        if (d_ != nullptr)
            Agreement(m);
    }
}

// What the download packet's area list says of the reply's area.
void ReplyChecker::Agreement(const ReplyMessage& m)
{
    const UPL_REC& r = m.rec;
    const std::string tag = FieldText(r.echotag);
    // Replies has already reported an empty echotag, and looking it up would only add a second
    // error.
    if (tag.empty())
        return;
    const INF_AREA_INFO* a = AreaOfEchotag(*d_, tag);
    const std::string& f = p_.upl;
    if (a == nullptr) {
        Add(Sev::kError, f, m.record, "echotag", QuotedText(tag),
            "echotag " + QuotedText(tag) + " is no area of the download packet " +
                Name(d_->archive));
        return;
    }
    // The flags are tested one by one, so a single reply can break several rules, such as a
    // private netmail reply in an area that is neither open to posting nor a netmail area.
    const std::uint16_t flags = a->area_flags.get();
    const std::uint16_t attr = r.msg_attr.get();
    if (!(flags & INF_POST))
        Add(Sev::kError, f, m.record, "echotag", QuotedText(tag),
            "the download packet says the user may not post in " + Name(tag));
    if ((attr & UPL_NETMAIL) && !(flags & INF_NETMAIL))
        Add(Sev::kError, f, m.record, "msg_attr", Num(attr),
            "a netmail reply in " + Name(tag) + ", which is no netmail area");
    // This test and the next look at opposite states of the private bit, so a reply can fail only
    // one of them.
    if ((attr & UPL_PRIVATE) && (flags & INF_NO_PRIVATE))
        Add(Sev::kError, f, m.record, "msg_attr", Num(attr),
            "a private reply in " + Name(tag) + ", which takes no private messages");
    if (!(attr & UPL_PRIVATE) && (flags & INF_NO_PUBLIC))
        Add(Sev::kError, f, m.record, "msg_attr", Num(attr),
            "a public reply in " + Name(tag) + ", which takes private messages only");
}

void ReplyChecker::Requests()
{
    if (p_.req.empty())
        return;
    const std::string& f = p_.req;
    if (!p_.reqRead) {
        File(Sev::kError, f, "cannot be read");
        return;
    }
    // The whole records ahead of the partial one are still checked below.
    if (p_.reqPartial != 0)
        File(Sev::kError, f,
             "ends in a partial record (" + Num(p_.reqPartial) + " of " + Num(sizeof(REQ_REC)) +
                 " bytes)");
    std::int64_t k = 0;
    for (const REQ_REC& q : p_.requests) {
        // Counted before any `continue`, so a faulty record keeps its place in the numbering.
        ++k;
        if (!Ended(f, k, "filename", q.filename))
            continue;
        const std::string name = FieldText(q.filename);
        if (name.empty())
            Add(Sev::kError, f, k, "filename", "\"\"", "filename is empty");
        else if (name.find_first_of("*?") != std::string::npos)
            Add(Sev::kWarning, f, k, "filename", QuotedText(name),
                "filename " + QuotedText(name) + " holds a wildcard, which Blue Wave doors refuse");
    }
    // Counts all whole records, including those reported above, because the limit is on requests
    // read and not on good ones.
    if (p_.requests.size() > kDoorRequests)
        File(Sev::kWarning, f,
             "requests " + Num(static_cast<std::int64_t>(p_.requests.size())) +
                 " files; Blue Wave doors take the first " + Num(kDoorRequests));
}

void ReplyChecker::Pdq()
{
    if (p_.pdq.empty())
        return;
    const std::string& f = p_.pdq;
    if (!p_.pdqRead) {
        File(Sev::kError, f, "cannot be read");
        return;
    }
    // Only a warning, and the checks go on, so faults in this file are reported even when the
    // other one takes its place.
    if (!p_.olc.empty())
        File(Sev::kWarning, f, "comes with " + Name(p_.olc) + "; doors read that one and not this");
    if (p_.pdqSize < static_cast<std::int64_t>(sizeof(PDQ_HEADER))) {
        File(Sev::kError, f,
             "shorter than its header (" + Num(p_.pdqSize) + " bytes of " +
                 Num(sizeof(PDQ_HEADER)) + ")");
        return;
    }
    if (p_.pdqPartial != 0)
        File(Sev::kError, f,
             "ends in a partial record (" + Num(p_.pdqPartial) + " of " + Num(sizeof(PDQ_REC)) +
                 " bytes)");
    std::int64_t k = 0;
    for (const PDQ_REC& a : p_.pdqAreas) {
        ++k;
        if (!Ended(f, k, "echotag", a.echotag))
            continue;
        const std::string tag = FieldText(a.echotag);
        // Without a download packet only the end byte is tested. An unknown area is a warning
        // here, while a reply to one is an error.
        if (d_ != nullptr && AreaOfEchotag(*d_, tag) == nullptr)
            Add(Sev::kWarning, f, k, "echotag", QuotedText(tag),
                "echotag " + QuotedText(tag) + " is no area of the download packet " +
                    Name(d_->archive));
    }
}

// The offline configuration is text, its lines ended with CR LF: section
// lines ("[AREA]") and keyword lines.
void ReplyChecker::Olc()
{
    if (p_.olc.empty())
        return;
    const std::string& f = p_.olc;
    if (!p_.olcRead) {
        File(Sev::kError, f, "cannot be read");
        return;
    }
    const std::string& t = p_.olcText;
    std::int64_t line = 0;
    bool bareLf = false;
    for (std::size_t at = 0; at < t.size();) {
        ++line;
        std::size_t end = t.find('\n', at);
        // The last line may lack its LF. It then runs to the end of the text and is not counted as
        // ended by LF alone.
        const bool last = end == std::string::npos;
        if (last)
            end = t.size();
        std::string_view l(t.data() + at, end - at);
        if (!last && (l.empty() || l.back() != '\r'))
            bareLf = true;
        if (!l.empty() && l.back() == '\r')
            l.remove_suffix(1);
        // One NUL ends the check of this file, so the warning about LF line ends is not given
        // either.
        if (l.find('\0') != std::string_view::npos) {
            File(Sev::kError, f, "line " + Num(line) + " holds a NUL byte; it is no text");
            return;
        }
        // Only a bracket in the first column opens a section, and the closing one may stand
        // anywhere after it. Keyword lines are not examined.
        if (!l.empty() && l.front() == '[' && l.find(']') == std::string_view::npos)
            File(Sev::kError, f,
                 "line " + Num(line) + " opens a section without closing it: " + QuotedText(l));
        // Steps over the LF: "[AREA]" with CR LF has its LF at 7, so the next line starts at 8. On
        // the last line `at` becomes the size and the loop ends.
        at = last ? end : end + 1;
    }
    if (bareLf)
        File(Sev::kWarning, f, "has lines ended with LF alone (the format ends them with CR LF)");
}

} // namespace

// `download` may be null, and the reply packet is then checked by itself. Both arguments are used
// only during the call; the result is returned by value.
ReplyCheckResult CheckReplyPacket(const ReplyPacket& p, const DownloadPacket* download)
{
    ReplyChecker c(p, download);
    return c.Run();
}

} // namespace pkt
