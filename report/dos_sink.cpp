/*
 * Turns the events of a packet run into the fixed text of the DOS command line, with notices going
 * to stdout or stderr and tables to ctx.io.fout. The methods take settings and the current record
 * from the shared context, so the caller must have filled it before each call. The area and index
 * tables appear only with LIST set, and messages are exported only with GAMEBASE set. Reports on
 * the header and on messages are handed on to functions declared elsewhere. Only the tag progress
 * keeps state from one call to the next.
 */
#include "report/dos_sink.hpp"

#include <cstring>

#include "edit/duplicate_detail.hpp"
#include "packet/area_directory.hpp"
#include "packet/error_words.hpp"
#include "platform/console.hpp"
#include "platform/process.hpp"
#include "report/fixed_line.hpp"
#include "report/header_report.hpp"
#include "report/message_report.hpp"
#include "report/text_export.hpp"

namespace pkt {

namespace {

void PrintMessageLine(Context& ctx, std::FILE* f, bool star)
{
    // "%6u*" (or "%6u "), "%-15s -> %-15s ", ": %-30s\n": one line per
    // listed message or hit, so it is built without stdio.
    const FTI_REC& r = ctx.pk.FtiRec;
    FixedLine line(ctx.io.con, f);
    line.Unsigned(r.msgnum.get(), 6).Text(star ? "*" : " ");
    line.Left(FieldView(r.from), 15).Text(" -> ").Left(FieldView(r.to), 15).Text(" ");
    line.Text(": ").Left(FieldView(r.subject), 30).Text("\n");
}

// The order of the tests decides the word. Without bit 0x0001 the other bits do not count, and
// 0x1000 wins over 0x2000: 0x3001 gives "P", 0x2001 gives "P+All", 0x0001 gives "All" and 0x2000 a
// blank.
const char* AreaTypeWord(std::uint16_t flags)
{
    if ((flags & 0x0001) == 0)
        return " ";
    if (flags & 0x1000)
        return "P";
    if (flags & 0x2000)
        return "P+All";
    return "All";
}

// An .INF that is absent and one that cannot be opened share one word. kNoXti leaves the switch
// for the last return, which also gives a value for a fault outside the enum.
ErrorWord Word(PacketFileFault fault)
{
    switch (fault) {
    case PacketFileFault::kNoInf:
    case PacketFileFault::kInfOpen:
        return ErrorWord::kNoInf;
    case PacketFileFault::kNoMix:
        return ErrorWord::kNoMix;
    case PacketFileFault::kNoFti:
        return ErrorWord::kNoFti;
    case PacketFileFault::kNoDat:
        return ErrorWord::kNoDat;
    case PacketFileFault::kNoXti:
        break;
    }
    return ErrorWord::kNoXti;
}

} // namespace

void DosSink::Command(Context& ctx, const std::string& echo)
{
    // The echo passes through "%s", so a percent sign in a command is not read as a directive. No
    // newline is added; the echo has to bring its own.
    ctx.io.con.Print(stdout, "%s", echo.c_str());
}

void DosSink::CannotStart(Context& ctx, const std::string& program, const std::string& why,
                          bool wait)
{
    // The system's text twice, as the line has always had it; the next line
    // says which program it was and where it was looked for.
    ctx.io.con.Print(stderr, "%s: %s\n", why.c_str(), why.c_str());
    ctx.io.con.Print(stderr, "pktsift: %s could not be started (looked for it %s)\n",
                     program.c_str(), plat::ProgramSearchText(program).c_str());
    if (wait) {
        // Flushed before the wait, so that buffered output does not stay hidden until a key is
        // pressed.
        ctx.io.con.FlushAll(ctx.io.fout);
        plat::WaitKey();
    }
}

void DosSink::StartLine(Context& ctx)
{
    ctx.io.con.Print(stderr, "FILE: %-30s SIZE: %d\n", ctx.pk.Path.c_str(),
                     static_cast<int>(ctx.set.SIZE));
}

void DosSink::PacketFileMissing(Context& ctx, PacketFileFault fault)
{
    ctx.io.con.Print(stderr, "%s", Info(Word(fault)).text);
}

void DosSink::Bulletin(Context& ctx, const std::string& name, bool removable)
{
    ctx.io.con.Print(stdout, "%s will be removed.\n", name.c_str());
    if (!removable)
        ctx.io.con.Print(
            stderr, "pktsift: bulletin name \"%s\" is not safe to remove; kept in the archive\n",
            name.c_str());
}

void DosSink::HeaderReport(Context& ctx)
{
    (void)ListInfHead(ctx);
}

void DosSink::AreaTableBegin(Context& ctx)
{
    if (ctx.set.LIST)
        ctx.io.con.Print(ctx.io.fout, "Area#        Area Name               \t\tMessage Type\n");
}

void DosSink::AreaRecord(Context& ctx, const INF_AREA_INFO& a)
{
    // The same setting guards the heading, so rows and heading appear together or not at all.
    if (!ctx.set.LIST)
        return;
    ctx.io.con.Print(ctx.io.fout, "%-5s  %-50s", CStr(a.areanum).c_str(), CStr(a.title).c_str());
    ctx.io.con.Print(ctx.io.fout, "%s", AreaTypeWord(a.area_flags.get()));
    ctx.io.con.Print(ctx.io.fout, "\n");
}

void DosSink::IndexBegin(Context& ctx)
{
    if (ctx.set.LIST)
        ctx.io.con.Print(ctx.io.fout, " Area #      Total Messages  Personal Messages \n");
}

void DosSink::IndexRecord(Context& ctx, const MIX_REC& m, const AREA_ENTRY& e)
{
    if (!ctx.set.LIST)
        return;
    ctx.io.con.Print(ctx.io.fout, "%-5s", CStr(m.areanum).c_str());
    ctx.io.con.Print(ctx.io.fout, "%15d%15d", static_cast<int>(e.total), static_cast<int>(e.pers));
    ctx.io.con.Print(ctx.io.fout, "\n");
}

void DosSink::Hit(Context& ctx)
{
    // Hits go to stderr without a star, while Listed sends the same line format to stdout.
    PrintMessageLine(ctx, stderr, false);
}

void DosSink::Report(Context& ctx, TextFile& dat)
{
    (void)ListMsg(ctx, dat);
}

void DosSink::ListedArea(Context& ctx, const std::string& name)
{
    ctx.io.con.Print(stdout, "AREA: %s\n", name.c_str());
    if (ctx.set.GAMEBASE)
        ExportTitle(ctx, name);
}

void DosSink::Listed(Context& ctx, bool own, TextFile& dat)
{
    PrintMessageLine(ctx, stdout, own);
    if (ctx.set.GAMEBASE)
        ExportMessage(ctx, dat);
}

void DosSink::DedupProgress(Context& ctx, std::int32_t p, std::int32_t tt)
{
    // "%s\r" once per message: the bar and its CR in one write.
    char pg[sizeof dupes::kProgress];
    // sizeof counts the bar's closing NUL, and the CR below takes that place. The position must
    // therefore stay under sizeof pg - 1, or the CR would overwrite the star.
    std::memcpy(pg, dupes::kProgress, sizeof pg);
    pg[dupes::ProgressPosition(p, tt)] = '*';
    pg[sizeof pg - 1] = '\r';
    ctx.io.con.Write(stderr, pg, sizeof pg);
}

void DosSink::DedupDone(Context& ctx, std::int32_t sames)
{
    // The last progress write ended in a CR, so the bare bar is drawn over it and wipes out the
    // star. The newline comes only with the count.
    ctx.io.con.Print(stderr, "%s", dupes::kProgress);
    ctx.io.con.Print(stderr, "\n%ld same mails found.\n", static_cast<long>(sames));
    ctx.io.con.Print(stdout, "%ld same mails found.\n", static_cast<long>(sames));
}

void DosSink::NoArea(Context& ctx, const std::string& area)
{
    ctx.io.con.Print(stderr, "No area:%s\n", area.c_str());
}

void DosSink::TargetRefused(Context& ctx, const std::string& target, const char* why)
{
    ctx.io.con.Print(stderr, "Target %s: %s\n", target.c_str(), why);
}

void DosSink::ErrorOpen(Context& ctx)
{
    ctx.io.con.Print(stderr, "%s", "Error Open");
}

namespace {

// v rounded to the nearest integer, ties to even, as "%.0f" rounds it: for
// 0 <= v < 2^52 the sum with 2^52 keeps no fraction bits. Done here so that
// the program needs nothing of libm.
double NearestEven(double v)
{
    constexpr double kNoFraction = 4503599627370496.0; // 2^52
    // Written as a negated comparison so that a NaN is returned here as well as a negative value.
    if (!(v >= 0.0) || v >= kNoFraction)
        return v;
    // Doubles from 2^52 up to 2^53 lie 1 apart, so the addition itself rounds: 2.5 comes back as 2
    // and 3.5 as 4. The compiler must not be allowed to simplify the two operations away.
    return (v + kNoFraction) - kNoFraction;
}

} // namespace

void DosSink::TagProgress(Context& ctx, std::uint64_t pos, std::int64_t size)
{
    const double v = static_cast<double>(pos) * 100.0 / static_cast<double>(size);
    const double r = NearestEven(v);
    // Comparing rounded values is enough because the format shows no decimals. With a size of
    // 1000, positions 126 and 130 both show " 13%", so the second call sends the kept text again
    // without formatting it.
    if (r != lastShown_ || shownLen_ <= 0) {
        lastShown_ = r;
        shownLen_ = std::snprintf(shown_, sizeof shown_, "%3.f%%\r", v);
    }
    if (shownLen_ > 0)
        ctx.io.con.Write(stderr, shown_, static_cast<std::size_t>(shownLen_));
}

} // namespace pkt
