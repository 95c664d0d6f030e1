#include "reply/qwk_reply.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "qwk/qwk_packet.hpp"

namespace pkt {

namespace {

using Sev = Problem::Severity;

std::string Num(std::int64_t v)
{
    return std::to_string(v);
}

// The same for a text that is mostly ours: only its control bytes escaped.
std::string Plain(std::string_view s)
{
    std::string out;
    for (char c : s) {
        // Where char is signed, a byte such as 0xE1 would be negative without the cast, pass as
        // below 0x20 and be escaped.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            char hex[8];
            (void)std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else {
            // Bytes from 0x80 up and backslashes pass unchanged, so the result is for display and
            // cannot be turned back into the bytes.
            out.push_back(c);
        }
    }
    return out;
}

// Cuts spaces and NULs from the end in any mix. Leading blanks stay, and a block of padding alone
// gives "".
std::string Trimmed(std::string_view s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.remove_suffix(1);
    return std::string(s);
}

bool Digits(std::string_view s)
{
    // all_of is true for an empty range, so emptiness is tested apart. Callers count on this
    // before std::stoul, which throws when it finds no digits.
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "mm-dd-yy" and "hh:mm", as the header holds them.
bool ValidDate(std::string_view d)
{
    // The size is tested first, which keeps every index and substr after it in range.
    if (d.size() != 8 || d[2] != '-' || d[5] != '-' || !Digits(d.substr(0, 2)) ||
        !Digits(d.substr(3, 2)) || !Digits(d.substr(6, 2)))
        return false;
    // The day is held to 1..31 whatever the month: 02-31-95 passes, 13-01-95 does not.
    const int m = (d[0] - '0') * 10 + (d[1] - '0'), day = (d[3] - '0') * 10 + (d[4] - '0');
    return m >= 1 && m <= 12 && day >= 1 && day <= 31;
}

bool ValidTime(std::string_view t)
{
    if (t.size() != 5 || t[2] != ':' || !Digits(t.substr(0, 2)) || !Digits(t.substr(3, 2)))
        return false;
    return (t[0] - '0') * 10 + (t[1] - '0') < 24 && (t[3] - '0') * 10 + (t[4] - '0') < 60;
}

} // namespace

bool LooksLikeQwkReplyPacket(const std::string& dir, const std::string& archive)
{
    // These names rule the directory out before the extension is looked at, so an archive named
    // .REP that holds CONTROL.DAT is refused too.
    if (!plat::FindFiles(dir + "*.INF").empty() || !plat::FindFiles(dir + "CONTROL.DAT").empty() ||
        !plat::FindFiles(dir + "MESSAGES.DAT").empty())
        return false;
    // The extension alone is enough. A .REP without a .MSG is accepted here, and
    // CheckQwkReplyPacket then reports the missing file.
    return plat::EqualIgnoreCase(plat::SplitPath(archive).ext, ".REP") ||
           !plat::FindFiles(dir + "*.MSG").empty();
}

QwkReplyPacket ReadQwkReplyPacket(const std::string& dir, const std::vector<std::string>& members)
{
    QwkReplyPacket p;
    p.dir = dir;
    p.members = members;
    p.msgs = plat::FindFiles(dir + "*.MSG");
    p.headersDat = !plat::FindFiles(dir + "HEADERS.DAT").empty();
    // Read ahead of the early returns below, so the door commands are filled in even when the .MSG
    // is missing or does not open.
    const std::vector<std::string> todoor = plat::FindFiles(dir + "TODOOR.EXT");
    if (!todoor.empty()) {
        p.todoor = todoor.front();
        p.todoorRead = qwk::ReadWholeFile(dir + p.todoor, p.todoorText);
    }
    if (p.msgs.empty())
        return p;
    p.msg = p.msgs.front();
    p.base = plat::SplitPath(p.msg).name;
    plat::FilePtr f(plat::OpenFile(dir + p.msg, "rb"));
    if (!f)
        return p;
    std::string first;
    std::vector<qwk::MessageHead> heads;
    // The scan collects the first block and the message heads; the texts are fetched afterwards,
    // head by head, through the same open file.
    p.read = qwk::ScanMessages(f.get(), first, heads, p.scanProblems);
    p.bbsId = Trimmed(first);
    for (const qwk::MessageHead& h : heads) {
        QwkReply r;
        r.number = static_cast<std::int64_t>(p.replies.size()) + 1;
        r.head = h;
        // A text that cannot be read drops its reply and those after it. Earlier replies stay in
        // the list, but read turns false, and the check stops on that.
        if (!qwk::ReadTextBlocks(f.get(), h, r.raw)) {
            p.read = false;
            break;
        }
        qwk::SplitText(r.raw, false, r.text);
        p.replies.push_back(std::move(r));
    }
    return p;
}

bool ReadQwkDownload(const std::string& dir, QwkDownload& out, std::string& why)
{
    const std::vector<std::string> control = plat::FindFiles(dir + "CONTROL.DAT");
    std::string bytes;
    // The empty test has to come first, since front() needs an element. A file that is there but
    // cannot be read gives the same reason as a missing one.
    if (control.empty() || !qwk::ReadWholeFile(dir + control.front(), bytes)) {
        why = "no CONTROL.DAT file: not a QWK packet";
        return false;
    }
    if (!qwk::ParseControlDat(bytes, out.control, why)) {
        why = "CONTROL.DAT: " + why;
        return false;
    }
    return true;
}

bool ReplyConference(const QwkReply& r, std::uint16_t& conference)
{
    // PaddedView cuts the padding at the end and the loop below the blanks in front, so "  12   "
    // becomes "12".
    const std::string_view field = qwk::PaddedView(r.head.raw.number);
    std::string_view digits = field;
    while (!digits.empty() && digits.front() == ' ')
        digits.remove_prefix(1);
    // Five digits are enough for 65535 and keep std::stoul from overflowing. Leading zeros count
    // towards the five, so "000012" is refused. On false, `conference` is left as it was.
    if (!Digits(digits) || digits.size() > 5)
        return false;
    const unsigned long n = std::stoul(std::string(digits));
    // Tested before the cast, which would turn 65537 into conference 1.
    if (n > 65535)
        return false;
    conference = static_cast<std::uint16_t>(n);
    return true;
}

ReplyCheckResult CheckQwkReplyPacket(const QwkReplyPacket& p, const QwkDownload* d)
{
    ReplyCheckResult r;
    auto add = [&r](Sev s, const std::string& file, std::int64_t record, const std::string& field,
                    const std::string& value, const std::string& message) {
        r.problems.push_back(Problem{s, file, record, field, value, message});
    };
    if (p.msg.empty()) {
        add(Sev::kError, "archive", 0, "", "", "no BBSID.MSG file: not a QWK reply packet");
        return r;
    }
    const std::string& f = p.msg;
    if (p.msgs.size() > 1) {
        std::string names;
        for (const std::string& m : p.msgs)
            names += (names.empty() ? "" : ", ") + Plain(m);
        add(Sev::kError, "archive", 0, "", "",
            "holds more than one .MSG file (" + names + "); " + Plain(p.msg) + " is checked");
    }
    if (!p.read) {
        add(Sev::kError, f, 0, "", "", "cannot be read");
        return r;
    }
    // The door finds its replies by the BBS ID in the first block.
    if (p.bbsId.empty())
        add(Sev::kError, f, 0, "bbs_id", "\"\"", "the first block holds no BBS ID");
    else if (!plat::EqualIgnoreCase(p.bbsId, p.base))
        add(Sev::kError, f, 0, "bbs_id", QuotedText(p.bbsId),
            "the first block names the board " + QuotedText(p.bbsId) + ", the file is named for " +
                QuotedText(p.base));
    // The file's name stands in for a missing BBS ID, so replies for another board are still
    // noticed when the first block is blank.
    if (d != nullptr &&
        !plat::EqualIgnoreCase(p.bbsId.empty() ? p.base : p.bbsId, d->control.bbs_id)) {
        add(Sev::kError, "archive", 0, "", "",
            "these replies are for " + Plain(p.bbsId.empty() ? p.base : p.bbsId) +
                ", the download packet is " + Plain(d->control.bbs_id));
        d = nullptr; // another board's conferences say nothing of these replies
    }
    // Blocks are counted from 1: offset 256 is 256 / 128 + 1, block 3.
    for (const qwk::ScanProblem& s : p.scanProblems)
        add(Sev::kError, f, 0, "", "",
            "block " + Num(s.offset / qwk::kBlockSize + 1) + ": " + Plain(s.what));
    r.replies = static_cast<std::int64_t>(p.replies.size());
    // Maps conference and text to the first reply that had them. emplace leaves an existing entry
    // alone, so a third copy is also reported as repeating the first.
    std::map<std::pair<std::uint16_t, std::string>, std::int64_t> seen;
    for (const QwkReply& m : p.replies) {
        const qwk::QWK_HEADER& h = m.head.raw;
        const std::int64_t k = m.number;
        std::uint16_t conf = 0;
        const bool hasConf = ReplyConference(m, conf);
        if (!hasConf)
            add(Sev::kError, f, k, "number", QuotedText(qwk::PaddedView(h.number)),
                "the number field " + QuotedText(qwk::PaddedView(h.number)) +
                    " holds no conference number");
        else if (d != nullptr && qwk::FindConference(d->control, conf) == nullptr)
            add(Sev::kError, f, k, "number", Num(conf),
                "conference " + Num(conf) + " is not listed in the download packet's CONTROL.DAT");
        // FieldView keeps trailing spaces, unlike PaddedView, so a short date padded with blanks
        // fails the test and is quoted with its blanks.
        const std::string date(pkt::FieldView(h.date).substr(0, 8));
        const std::string time(pkt::FieldView(h.time).substr(0, 5));
        if (!ValidDate(date))
            add(Sev::kError, f, k, "date", QuotedText(date),
                "the date " + QuotedText(date) + " is no mm-dd-yy");
        if (!ValidTime(time))
            add(Sev::kError, f, k, "time", QuotedText(time),
                "the time " + QuotedText(time) + " is no hh:mm");
        // QWK lines end with 0xE3; a CR or LF is shown as part of a line.
        const std::string_view body(m.raw.data(), static_cast<std::size_t>(qwk::TextLength(m.raw)));
        if (!p.headersDat && body.find_first_of("\r\n") != std::string_view::npos)
            add(Sev::kWarning, f, k, "", "",
                "the text holds CR or LF line ends; QWK lines end with byte 0xE3");
        if (body.empty())
            add(Sev::kError, f, k, "blocks", Num(m.head.blocks), "the reply has no text");
        // The header keeps the first 25 characters of a longer QWKE field.
        for (const auto& [label, longForm, field] :
             {std::tuple{"To", &m.text.long_to, std::string(qwk::PaddedView(h.to))},
              std::tuple{"From", &m.text.long_from, std::string(qwk::PaddedView(h.from))},
              std::tuple{"Subject", &m.text.long_subject,
                         std::string(qwk::PaddedView(h.subject))}}) {
            if (longForm->empty())
                continue;
            // The header's field must begin the long form, ignoring case; a field that does not
            // fill its 25 characters was not cut, so the lengths must agree as well. "Re: Minutes
            // of the autumn" is exactly 25 long and goes with "Re: Minutes of the autumn meeting";
            // "Re: Minutes", 11 long, does not.
            if (!plat::EqualIgnoreCase(longForm->substr(0, field.size()), field) ||
                (field.size() < 25 && longForm->size() != field.size()))
                add(Sev::kError, f, k, label, QuotedText(*longForm),
                    std::string("the ") + label + ": line " + QuotedText(*longForm) +
                        " does not go with the header's " + QuotedText(field));
        }
        // Replies without a conference or a text were reported above. Left in, empty ones would
        // count as copies of each other.
        if (hasConf && !body.empty()) {
            auto [it, fresh] = seen.emplace(std::pair{conf, std::string(body)}, k);
            if (!fresh)
                add(Sev::kWarning, f, k, "", "",
                    "repeats reply " + Num(it->second) + " (same conference, same text)");
        }
    }
    // TODOOR.EXT: one command a line, CR LF.
    if (!p.todoor.empty()) {
        const std::string& t = p.todoorText;
        const std::string& tf = p.todoor;
        if (!p.todoorRead)
            add(Sev::kError, tf, 0, "", "", "cannot be read");
        std::int64_t line = 0;
        bool bareLf = false;
        for (std::size_t at = 0; p.todoorRead && at < t.size();) {
            ++line;
            std::size_t end = t.find('\n', at);
            const bool last = end == std::string::npos;
            // Without a final LF the line runs to the end of the text, and `at` then stops the
            // loop.
            if (last)
                end = t.size();
            std::string_view l(t.data() + at, end - at);
            at = last ? end : end + 1;
            // A last line without LF is exempt, since it has no line end to judge.
            if (!last && (l.empty() || l.back() != '\r'))
                bareLf = true;
            if (!l.empty() && l.back() == '\r')
                l.remove_suffix(1);
            // Blank lines are skipped only after being counted, so the numbers reported match the
            // file.
            if (l.empty())
                continue;
            // With no space in the line, sp is npos and the word is the whole line. A line that
            // begins with a space gives an empty word and is reported below as no command.
            const std::size_t sp = l.find(' ');
            std::string word(l.substr(0, sp));
            UpperAZ(word);
            const std::string_view args = sp == std::string_view::npos ? "" : l.substr(sp + 1);
            // Only these two have their argument checked. Another word passes as long as it is all
            // letters.
            if (word == "AREA" || word == "RESET") {
                const std::string num(args.substr(0, args.find(' ')));
                // The digit and length tests must come before std::stoul, which could throw
                // otherwise. An unlisted conference is a warning here, while a reply to one is an
                // error.
                if (!Digits(num) || num.size() > 5 || std::stoul(num) > 65535)
                    add(Sev::kError, tf, line, "", QuotedText(l),
                        "line " + Num(line) + " " + QuotedText(l) + ": " + word +
                            " names no conference number");
                else if (d != nullptr &&
                         qwk::FindConference(
                             d->control, static_cast<std::uint16_t>(std::stoul(num))) == nullptr)
                    add(Sev::kWarning, tf, line, "", QuotedText(l),
                        "line " + Num(line) + ": conference " + num +
                            " is not listed in the download packet's CONTROL.DAT");
            } else if (word.empty() || !std::all_of(word.begin(), word.end(),
                                                    [](char c) { return c >= 'A' && c <= 'Z'; })) {
                add(Sev::kError, tf, line, "", QuotedText(l),
                    "line " + Num(line) + " " + QuotedText(l) + " is no command");
            }
        }
        if (bareLf)
            add(Sev::kWarning, tf, 0, "", "",
                "has lines ended with LF alone (the format ends them with CR LF)");
    }
    // Members nothing reads.
    for (const std::string& m : p.members) {
        const plat::PathParts parts = plat::SplitPath(m);
        const std::string base = parts.name + parts.ext;
        if (base.empty() || plat::EqualIgnoreCase(base, p.msg) ||
            plat::EqualIgnoreCase(base, "TODOOR.EXT") || plat::EqualIgnoreCase(base, "HEADERS.DAT"))
            continue;
        // Further .MSG files were reported at the start and are not reported again here.
        if (std::any_of(p.msgs.begin(), p.msgs.end(),
                        [&](const std::string& x) { return plat::EqualIgnoreCase(x, base); }))
            continue;
        add(Sev::kWarning, "archive", 0, "", "",
            "member " + Plain(m) + " is named nowhere in the reply packet");
    }
    return r;
}

} // namespace pkt
