/*
 * Holds what sinks derived from UnixSink share: showing and converting packet text, messages and
 * progress on stderr, and the bookkeeping behind the summaries. Text passes through Cp or a
 * TextView, and conv_ turns it into the output charset. AreaRecord fills areas_ before IndexRecord
 * adds the message counts, and NoArea reads the result, so the records have to come in that order.
 * Other events only raise counts_ or note skipped copies, which derived classes pick up later.
 */
#include "report/unix_sink.hpp"

#include <algorithm>
#include <cstdarg>

#include "packet/area_directory.hpp"
#include "platform/console.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

namespace pkt {

UnixSink::UnixSink(Context& ctx)
        : conv_(!ctx.set.face.json && ctx.set.face.charset == Charset::kLocale
                    ? std::string() // the locale's, asked when a byte needs it
                    : std::string("UTF-8"))
{
    const FaceSettings& f = ctx.set.face;
    // True for the locale's charset as well: the flag asks for a conversion, and conv_ decides
    // into what. JSON is UTF-8 whatever charset is set.
    style_.utf8 = f.json || f.charset != Charset::kCp437;
    style_.kludges = f.kludges;
}

std::string UnixSink::Cp(std::string_view raw) const
{
    return ShowBytes(raw);
}

namespace {

// Well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool ValidUtf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // n is the number of bytes that follow the lead byte. 0xC0 and 0xC1 are left out because
        // they could only begin overlong forms, which is why two-byte sequences need no range
        // check below.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // i + n is the index of the sequence's last byte. A lone 0xC3 at the end of the text fails
        // here, before the loop could read past it.
        if (i + n >= s.size())
            return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            // Each following byte adds six bits: E2 82 AC starts with 0x2, becomes 0x82 and then
            // 0x20AC, the euro sign.
            cp = cp << 6 | (d & 0x3F);
        }
        if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += n + 1;
    }
    return true;
}

} // namespace

bool UnixSink::AsUtf8(std::string_view raw, bool utf8)
{
    // The flag alone is not enough: text marked as UTF-8 whose bytes are not well formed is
    // handled as code page 437. Empty text passes.
    return utf8 && ValidUtf8(raw);
}

std::string UnixSink::ViewUtf8(std::string_view raw, bool utf8)
{
    if (AsUtf8(raw, utf8))
        return ShowBytes(raw);
    return Utf8(ShowBytes(raw));
}

std::string UnixSink::ViewBody(const ViewText& t, bool utf8, std::vector<std::string>* kludges)
{
    const bool asIs = AsUtf8(t.body, utf8);
    // A copy, because style_ applies to the other messages too and must not lose its conversion
    // flag for one body.
    ShowStyle style = style_;
    if (asIs)
        style.utf8 = false; // already UTF-8
    TextView view(style, conv_);
    std::string out;
    view.Feed(t.body.data(), t.body.size(), out);
    view.Finish(out);
    // These lines come from `t`, not from the view, and are added to what the caller's list holds;
    // MessageText replaces the list instead.
    if (kludges != nullptr)
        for (const std::string& k : t.kludges)
            kludges->push_back(asIs ? k : Utf8(k));
    return out;
}

std::string UnixSink::Utf8(std::string_view raw)
{
    std::string out;
    conv_.Append(raw, out);
    return out;
}

void UnixSink::Say(Context& ctx, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string text = plat::FormatV(fmt, ap);
    va_end(ap);
    // In a run over several archives every line names its own, once.
    const std::string& archive = ctx.set.InfPath;
    // The character after the name has to end it, so that "a.zip2" is not taken for "a.zip". Equal
    // sizes are tested first, which keeps the index inside the text.
    const bool named = text.compare(0, archive.size(), archive) == 0 &&
                       (text.size() == archive.size() || text[archive.size()] == ':' ||
                        text[archive.size()] == ' ');
    if (ctx.set.face.several && !named)
        text = archive + ": " + text;
    // Say does not look at quiet; callers that should fall silent test it themselves.
    std::string line = "pktsift: " + text + "\n";
    ctx.io.con.Write(stderr, line.data(), line.size());
}

// A progress line is taken off with blanks: the console shows any control
// character but CR, LF and TAB as ^X on a terminal.
void UnixSink::ClearProgress(Context& ctx)
{
    // An empty string padded to 60 gives the blanks, enough for the longest progress line, which
    // has 44 characters. The second CR puts the cursor back at the start for whatever comes next.
    ctx.io.con.Print(stderr, "\r%60s\r", "");
    shownPercent_ = -1;
}

bool UnixSink::ShowProgress(Context& ctx) const
{
    if (ctx.set.face.quiet)
        return false;
    // The terminal is asked about once; a negative value means not yet.
    if (stderrTerminal_ < 0)
        stderrTerminal_ = plat::IsTerminal(stderr) ? 1 : 0;
    return stderrTerminal_ == 1;
}

std::string UnixSink::AreaOfCurrent(Context& ctx) const
{
    return EntryName(ctx.areas, MessageLookup(ctx.areas, ctx.pk.record_num).entry);
}

std::string UnixSink::MessageText(Context& ctx, TextFile& dat, std::vector<std::string>* kludges)
{
    TextView view(style_, conv_);
    std::string out;
    const FTI_REC& r = ctx.pk.FtiRec;
    std::int64_t at = r.msgptr.get();
    // The loop goes by what Held returns for the record's pointer and length, not by the length in
    // the record.
    std::int64_t left = dat.Held(r.msgptr.get(), r.msglength.get());
    // The blank a door writes in front of every text is not part of it.
    bool first = true;
    // Long texts go through the view in pieces: 40000 bytes are fed as 16384, 16384 and 7232.
    constexpr std::int64_t kPiece = 1 << 14;
    while (left > 0) {
        // In place: the owner's window holds the bytes.
        const std::string_view piece =
            dat.View(at, static_cast<std::size_t>(std::min<std::int64_t>(left, kPiece)));
        const std::size_t got = piece.size();
        // An empty piece would leave `left` as it is, and the loop would not end.
        if (got == 0)
            break;
        const char* p = piece.data();
        std::size_t n = got;
        if (first) {
            first = false;
            if (*p == ' ') {
                ++p;
                --n;
            }
        }
        view.Feed(p, n, out);
        // Moves on by the bytes read, not by the bytes fed: a dropped leading blank still counts
        // as read.
        at += static_cast<std::int64_t>(got);
        left -= static_cast<std::int64_t>(got);
    }
    view.Finish(out);
    if (kludges != nullptr)
        *kludges = view.Kludges();
    return out;
}

void UnixSink::Command(Context& ctx, const std::string& echo)
{
    if (!ctx.set.face.verbose)
        return;
    std::string line = echo;
    if (line.empty() || line.back() != '\n')
        line += '\n';
    // The newline made sure of above is cut off again by the precision, so an echo with or without
    // one gives the same message.
    Say(ctx, "running %.*s", static_cast<int>(line.size() - 1), line.c_str());
}

void UnixSink::CannotStart(Context& ctx, const std::string& program, const std::string& why,
                           bool /*wait*/)
{
    Say(ctx, "%s cannot be started: %s (looked for it %s)", program.c_str(), why.c_str(),
        plat::ProgramSearchText(program).c_str());
}

void UnixSink::StartLine(Context& /*ctx*/) {}

void UnixSink::PacketFileMissing(Context& ctx, PacketFileFault fault)
{
    // In the order of PacketFileFault.
    static const char* const kWhat[] = {
        ": not a Blue Wave packet (no .INF file in the archive)",
        ": its .INF file cannot be opened",
        " has no .MIX file",
        " has no .FTI file",
        " has no .DAT file",
        ": its .XTI file can be neither opened nor created",
    };
    // The path stands first, so Say finds the archive named already and does not add it again. The
    // table is indexed by the enum's value: a new fault needs its text at the same place.
    Say(ctx, "%s%s", ctx.set.InfPath.c_str(), kWhat[static_cast<int>(fault)]);
}

void UnixSink::Bulletin(Context& ctx, const std::string& name, bool removable)
{
    // Removable bulletins are counted without a word, for the summary at the end.
    if (removable)
        ++counts_.bulletins;
    else
        Say(ctx, "bulletin name \"%s\" is not safe to remove; kept in the archive",
            Utf8(Cp(name)).c_str());
}

void UnixSink::AreaTableBegin(Context& /*ctx*/) {}

void UnixSink::AreaRecord(Context& /*ctx*/, const INF_AREA_INFO& a)
{
    // A total of -1 marks an area without an index record so far; IndexRecord looks for this mark.
    areas_.push_back(AreaInfo{std::string(FieldView(a.areanum)), std::string(FieldView(a.echotag)),
                              std::string(FieldView(a.title)), a.area_flags.get(), -1, 0});
}

void UnixSink::IndexBegin(Context& /*ctx*/) {}

void UnixSink::IndexRecord(Context& /*ctx*/, const MIX_REC& m, const AREA_ENTRY& e)
{
    const std::string num(FieldView(m.areanum));
    // Area numbers are compared as numbers, so padding does not matter. Only a row still at -1 is
    // filled, and as the counts are stored unsigned they cannot bring that mark back. A second
    // record for the same number gets a row of its own below, with empty tag and title.
    for (AreaInfo& a : areas_)
        if (AtoLong(a.number) == AtoLong(num) && a.total < 0) {
            a.total = static_cast<std::uint16_t>(e.total);
            a.pers = static_cast<std::uint16_t>(e.pers);
            return;
        }
    areas_.push_back(AreaInfo{num, "", "", 0, static_cast<std::uint16_t>(e.total),
                              static_cast<std::uint16_t>(e.pers)});
}

void UnixSink::Renumbered(Context& /*ctx*/, const Text<72>& /*before*/)
{
    ++counts_.renumbered;
}

void UnixSink::LeftUnnumbered(Context& /*ctx*/)
{
    ++counts_.leftUnnumbered;
}

void UnixSink::DedupProgress(Context& ctx, std::int32_t p, std::int32_t tt)
{
    if (!ShowProgress(ctx) || tt <= 0)
        return;
    // p counts from 0: p = 49 of 200 gives 25.0. The line is printed again only when the whole
    // percentage changes, so 25.5 prints nothing new.
    const double v = 100.0 * (p + 1) / tt;
    if (static_cast<int>(v) == static_cast<int>(shownPercent_))
        return;
    shownPercent_ = v;
    ctx.io.con.Print(stderr, "pktsift: looking for repeats %3d%%\r", static_cast<int>(v));
}

void UnixSink::DedupDone(Context& ctx, std::int32_t /*sames*/)
{
    if (ShowProgress(ctx))
        ClearProgress(ctx);
}

void UnixSink::NoArea(Context& ctx, const std::string& area)
{
    // Needs areas_ filled, or each area would be called absent. Rows without a number are passed
    // over.
    for (const AreaInfo& a : areas_)
        if (AtoLong(a.number) == AtoLong(area) && !a.number.empty()) {
            Say(ctx, "area %s has no messages in this packet", area.c_str());
            return;
        }
    Say(ctx, "there is no area %s in this packet", area.c_str());
}

void UnixSink::TargetRefused(Context& ctx, const std::string& target, const char* why)
{
    Say(ctx, "%s.000: %s", target.c_str(), why);
}

void UnixSink::ErrorOpen(Context& ctx)
{
    Say(ctx, "the merge target's files cannot be opened or created in the work directory");
}

void UnixSink::CopySkipped(Context& /*ctx*/, const MergeRequest& req, std::int32_t skipped)
{
    skipped_.emplace_back(req.area + ':' + req.target, skipped);
}

std::int32_t UnixSink::TakeSkipped(const MergeRequest& req)
{
    const std::string key = req.area + ':' + req.target;
    // The number is copied before erase ends the iterator's validity. Entries with the same key
    // are handed out in the order they were noted, one a call; with none left the answer is 0.
    for (auto it = skipped_.begin(); it != skipped_.end(); ++it)
        if (it->first == key) {
            const std::int32_t n = it->second;
            skipped_.erase(it);
            return n;
        }
    return 0;
}

void UnixSink::TagProgress(Context& ctx, std::uint64_t pos, std::int64_t size)
{
    if (!ShowProgress(ctx) || size <= 0)
        return;
    // The position is used as it is, without the 1 that DedupProgress adds, and both values become
    // doubles before the division, which would otherwise drop the fraction.
    const double v = 100.0 * static_cast<double>(pos) / static_cast<double>(size);
    if (static_cast<int>(v) == static_cast<int>(shownPercent_))
        return;
    shownPercent_ = v;
    ctx.io.con.Print(stderr, "pktsift: sorting out repeated tag lines %3d%%\r",
                     static_cast<int>(v));
}

void UnixSink::TagRepeats(Context& /*ctx*/, std::uint64_t repeats)
{
    // Added up, so several calls in a run end in one total.
    counts_.tagRepeats += static_cast<std::int64_t>(repeats);
}

void UnixSink::SayCheckSummary(Context& ctx, const CheckResult& r)
{
    // -q keeps quiet about sound packets only: a packet with errors is
    // named on stderr also then.
    if (ctx.set.face.quiet && r.Errors() == 0)
        return;
    const int errors = r.Errors();
    const int warnings = r.Warnings();
    Say(ctx, "%s: %d area%s, %lld message%s, %d error%s, %d warning%s", ctx.set.InfPath.c_str(),
        r.areas, r.areas == 1 ? "" : "s", static_cast<long long>(r.messages),
        r.messages == 1 ? "" : "s", errors, errors == 1 ? "" : "s", warnings,
        warnings == 1 ? "" : "s");
}

} // namespace pkt
