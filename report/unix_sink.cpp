#include "report/unix_sink.hpp"

#include <cstdarg>
#include <cstring>

#include <nlohmann/json.hpp>

#include "packet/area_directory.hpp"
#include "platform/console.hpp"
#include "platform/process.hpp"
#include "report/flag_names.hpp"
#include "report/header_report.hpp"
#include "report/message_date.hpp"

namespace pkt {

namespace {

// The trailing blanks of a padded line go; a reader of text has no use
// for them.
void TrimLine(std::string& line)
{
    std::size_t end = line.size();
    const bool nl = end > 0 && line[end - 1] == '\n';
    if (nl)
        --end;
    std::size_t keep = end;
    while (keep > 0 && line[keep - 1] == ' ')
        --keep;
    line.erase(keep, end - keep);
}

nlohmann::ordered_json Names(unsigned bits, const char* const* names, int count)
{
    return nlohmann::ordered_json(BitNames(bits, names, count));
}

} // namespace

UnixSink::UnixSink(Context& ctx)
        : conv_(!ctx.set.face.json && ctx.set.face.charset == Charset::kLocale
                    ? plat::LocaleCharset()
                    : std::string("UTF-8"))
{
    const FaceSettings& f = ctx.set.face;
    style_.utf8 = f.json || f.charset != Charset::kCp437;
    style_.kludges = f.kludges;
    // Every text that reaches the output stream shows its control
    // characters as ^X, terminal or not; JSON escapes them itself.
    if (!f.json)
        ctx.io.con.ShowControls(ctx.io.fout);
    if (f.withFilename && !f.json)
        linePrefix_ = ctx.set.InfPath + ": ";
}

void UnixSink::Put(Context& ctx, std::string_view text)
{
    if (linePrefix_.empty()) {
        ctx.io.con.Write(ctx.io.fout, text.data(), text.size());
        return;
    }
    // grep's -H: every line, also each line of a message text, begins with
    // the archive's name.
    std::string out;
    out.reserve(text.size() + linePrefix_.size());
    for (const char c : text) {
        if (atLineStart_)
            out += linePrefix_;
        out += c;
        atLineStart_ = c == '\n';
    }
    ctx.io.con.Write(ctx.io.fout, out.data(), out.size());
}

std::string UnixSink::Cp(std::string_view raw) const
{
    return ShowBytes(raw);
}

std::string UnixSink::Utf8(std::string_view raw)
{
    std::string out;
    conv_.Append(raw, out);
    return out;
}

void UnixSink::Out(Context& ctx, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string line = plat::FormatV(fmt, ap);
    va_end(ap);
    if (style_.utf8) {
        std::string out;
        conv_.Append(line, out);
        line.swap(out);
    }
    Put(ctx, line);
}

void UnixSink::Say(Context& ctx, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string text = plat::FormatV(fmt, ap);
    va_end(ap);
    // In a run over several archives every line names its own, once.
    const std::string& archive = ctx.set.InfPath;
    const bool named = text.compare(0, archive.size(), archive) == 0 &&
                       (text.size() == archive.size() || text[archive.size()] == ':' ||
                        text[archive.size()] == ' ');
    if (ctx.set.face.several && !named)
        text = archive + ": " + text;
    std::string line = "pktsift: " + text + "\n";
    ctx.io.con.Write(stderr, line.data(), line.size());
}

// A progress line is taken off with blanks: the console shows any control
// character but CR, LF and TAB as ^X on a terminal.
void UnixSink::ClearProgress(Context& ctx)
{
    ctx.io.con.Print(stderr, "\r%60s\r", "");
    shownPercent_ = -1;
}

bool UnixSink::ShowProgress(Context& ctx) const
{
    if (ctx.set.face.quiet)
        return false;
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
    std::int64_t left = dat.Held(r.msgptr.get(), r.msglength.get());
    // The blank a door writes in front of every text is not part of it.
    bool first = true;
    char buf[1 << 14];
    while (left > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, sizeof buf));
        const std::size_t got = dat.Read(at, buf, want);
        if (got == 0)
            break;
        const char* p = buf;
        std::size_t n = got;
        if (first) {
            first = false;
            if (*p == ' ') {
                ++p;
                --n;
            }
        }
        view.Feed(p, n, out);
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
    Say(ctx, "%s%s", ctx.set.InfPath.c_str(), kWhat[static_cast<int>(fault)]);
}

void UnixSink::HeaderRead(Context& /*ctx*/) {}

void UnixSink::Bulletin(Context& ctx, const std::string& name, bool removable)
{
    if (removable)
        ++counts_.bulletins;
    else
        Say(ctx, "bulletin name \"%s\" is not safe to remove; kept in the archive",
            Utf8(Cp(name)).c_str());
}

void UnixSink::HeaderReport(Context& ctx)
{
    // The report's own lines, with the packet's fields shown and converted.
    struct Lines : HeaderLines {
        UnixSink& sink;
        Context& c;
        Lines(UnixSink& s, Context& x) : sink(s), c(x) {}
        void Line(const std::string& text) override
        {
            // The line's own end stays; a control character in a field shows.
            std::string body = text;
            const bool nl = !body.empty() && body.back() == '\n';
            if (nl)
                body.pop_back();
            while (!body.empty() && (body.back() == ' ' || body.back() == '\t'))
                body.pop_back();
            sink.Out(c, "%s%s", sink.Cp(body).c_str(), nl ? "\n" : "");
        }
    } lines(*this, ctx);
    WritePlainHeaderLines(ctx.pk.InfHead, ctx.set.InfPath, lines);
    Out(ctx, "\n");
}

void UnixSink::AreaTableBegin(Context& /*ctx*/) {}

void UnixSink::AreaRecord(Context& /*ctx*/, const INF_AREA_INFO& a)
{
    areas_.push_back(AreaInfo{std::string(FieldView(a.areanum)), std::string(FieldView(a.echotag)),
                              std::string(FieldView(a.title)), a.area_flags.get(), -1, 0});
}

void UnixSink::IndexBegin(Context& /*ctx*/) {}

void UnixSink::IndexRecord(Context& /*ctx*/, const MIX_REC& m, const AREA_ENTRY& e)
{
    const std::string num(FieldView(m.areanum));
    for (AreaInfo& a : areas_)
        if (AtoLong(a.number) == AtoLong(num) && a.total < 0) {
            a.total = static_cast<std::uint16_t>(e.total);
            a.pers = static_cast<std::uint16_t>(e.pers);
            return;
        }
    areas_.push_back(AreaInfo{num, "", "", 0, static_cast<std::uint16_t>(e.total),
                              static_cast<std::uint16_t>(e.pers)});
}

void UnixSink::AreasLoaded(Context& ctx)
{
    if (!ctx.set.LIST || ctx.set.FINDSTR)
        return;
    Out(ctx, "%-6s %-20s %-40s %8s %8s\n", "Area", "Tag", "Title", "Messages", "Personal");
    for (const AreaInfo& a : areas_) {
        std::string line = plat::Format("%-6s %-20s %-40s %8lld %8lld\n", Cp(a.number).c_str(),
                                        Cp(a.echotag).c_str(), Cp(a.title).c_str(),
                                        static_cast<long long>(a.total < 0 ? 0 : a.total),
                                        static_cast<long long>(a.pers));
        TrimLine(line);
        Out(ctx, "%s", line.c_str());
    }
    Out(ctx, "\n");
}

void UnixSink::MessageLine(Context& ctx, bool star)
{
    const FTI_REC& r = ctx.pk.FtiRec;
    std::string line =
        plat::Format("%6u%c%-15s -> %-15s : %s\n", static_cast<unsigned>(r.msgnum.get()),
                     star ? '*' : ' ', F(r.from).c_str(), F(r.to).c_str(), F(r.subject).c_str());
    TrimLine(line);
    Out(ctx, "%s", line.c_str());
}

void UnixSink::Hit(Context& ctx)
{
    ++counts_.hits;
    if (ctx.set.LIST)
        return; // the full report of the hit follows
    const std::string area = AreaOfCurrent(ctx);
    if (!areaShown_ || area != lastArea_) {
        areaShown_ = true;
        lastArea_ = area;
        Out(ctx, "AREA: %s\n", Cp(area).c_str());
    }
    MessageLine(ctx, false);
}

void UnixSink::Report(Context& ctx, TextFile& dat)
{
    ++counts_.reported;
    const FTI_REC& r = ctx.pk.FtiRec;
    Out(ctx, "Message %d in %s (number %u)\n", static_cast<int>(ctx.pk.record_num),
        Cp(AreaOfCurrent(ctx)).c_str(), static_cast<unsigned>(r.msgnum.get()));
    Out(ctx, "From: %s\nTo:   %s\nSubj: %s\nDate: %s\n\n", F(r.from).c_str(), F(r.to).c_str(),
        F(r.subject).c_str(), F(r.date).c_str());
    Put(ctx, MessageText(ctx, dat, nullptr));
    Out(ctx, "\n");
}

void UnixSink::ListedArea(Context& ctx, const std::string& name)
{
    Out(ctx, "AREA: %s\n", Cp(name).c_str());
    if (ctx.set.GAMEBASE)
        Out(ctx, "[tit] %s\n", Cp(name).c_str());
}

void UnixSink::Listed(Context& ctx, bool own, TextFile& dat)
{
    ++counts_.listed;
    MessageLine(ctx, own);
    if (!ctx.set.GAMEBASE)
        return;
    const FTI_REC& r = ctx.pk.FtiRec;
    Out(ctx, "[subt] %s\n[txt]\n%s -> %s\n", F(r.subject).c_str(), F(r.from).c_str(),
        F(r.to).c_str());
    Put(ctx, MessageText(ctx, dat, nullptr));
    Out(ctx, "[endt]\n");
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
    const double v = 100.0 * (p + 1) / tt;
    if (static_cast<int>(v) == static_cast<int>(shownPercent_))
        return;
    shownPercent_ = v;
    ctx.io.con.Print(stderr, "pktsift: looking for repeats %3d%%\r", static_cast<int>(v));
}

void UnixSink::Repeat(Context& ctx, std::int32_t pos, const FTI_REC& rec, std::int32_t /*original*/,
                      std::uint16_t originalNumber)
{
    ++counts_.repeats;
    const std::string area = EntryName(ctx.areas, MessageLookup(ctx.areas, pos + 1).entry);
    Out(ctx, "%s: %u repeats %u (%s)\n", Cp(area).c_str(), static_cast<unsigned>(rec.msgnum.get()),
        static_cast<unsigned>(originalNumber), F(rec.subject).c_str());
}

void UnixSink::DedupDone(Context& ctx, std::int32_t /*sames*/)
{
    if (ShowProgress(ctx))
        ClearProgress(ctx);
}

void UnixSink::NoArea(Context& ctx, const std::string& area)
{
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
    for (auto it = skipped_.begin(); it != skipped_.end(); ++it)
        if (it->first == key) {
            const std::int32_t n = it->second;
            skipped_.erase(it);
            return n;
        }
    return 0;
}

void UnixSink::Copied(Context& ctx, const MergeRequest& req, std::int32_t count, bool created)
{
    const char* verb = req.sep == '-' ? "moved" : "copied";
    // `count` is every message of the area; those the target held already
    // were not copied again.
    const std::int32_t skipped = TakeSkipped(req);
    const std::int32_t added = count - skipped;
    const std::string already =
        skipped > 0 ? "; " + std::to_string(skipped) + " already there, not copied again" : "";
    if (ctx.set.face.dryRun) {
        Out(ctx, "area %s would be %s to %s.000 (%ld message%s; %s%s)\n", Cp(req.area).c_str(),
            verb, Cp(req.target).c_str(), static_cast<long>(added), added == 1 ? "" : "s",
            created ? "a new packet" : "added to the packet there", already.c_str());
        return;
    }
    if (ctx.set.face.quiet)
        return;
    Say(ctx, "area %s %s to %s.000 (%ld message%s%s%s)", req.area.c_str(), verb, req.target.c_str(),
        static_cast<long>(added), added == 1 ? "" : "s", created ? "; a new packet" : "",
        already.c_str());
}

void UnixSink::Change(Context& ctx, const std::string& text, const std::string& /*json*/)
{
    Out(ctx, "%s\n", Cp(text).c_str());
}

void UnixSink::CheckProblem(Context& ctx, const Problem& p)
{
    // Each problem line names its archive, as unzip -t does, so that lines
    // of many checks can be told apart.
    if (linePrefix_.empty())
        ctx.io.con.Write(ctx.io.fout, ctx.set.InfPath.data(), ctx.set.InfPath.size());
    Out(ctx, "%s%s\n", linePrefix_.empty() ? ": " : "", Cp(p.Line()).c_str());
}

void UnixSink::CheckSummary(Context& ctx, const CheckResult& r)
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

void UnixSink::TagProgress(Context& ctx, std::uint64_t pos, std::int64_t size)
{
    if (!ShowProgress(ctx) || size <= 0)
        return;
    const double v = 100.0 * static_cast<double>(pos) / static_cast<double>(size);
    if (static_cast<int>(v) == static_cast<int>(shownPercent_))
        return;
    shownPercent_ = v;
    ctx.io.con.Print(stderr, "pktsift: sorting out repeated tag lines %3d%%\r",
                     static_cast<int>(v));
}

// A dry run names the lines that would be new, each once, after the
// harvest; here they are only counted.
void UnixSink::TagLine(Context& /*ctx*/, const std::string& /*line*/)
{
    ++counts_.tagLines;
}

void UnixSink::TagRepeats(Context& /*ctx*/, std::uint64_t repeats)
{
    counts_.tagRepeats += static_cast<std::int64_t>(repeats);
}

void UnixSink::Finish(Context& ctx)
{
    if (ShowProgress(ctx) && shownPercent_ >= 0)
        ClearProgress(ctx);
    if (ctx.set.face.quiet || thrownAway_)
        return;
    const Settings& s = ctx.set;
    if (s.face.dryRun && counts_.dry.counted) {
        DryRunSummary(ctx);
        return;
    }
    auto plural = [](std::int64_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    const char* would = s.face.dryRun ? "would be " : "";
    // A search without hits tags nothing; --tags=keep tags nothing; a
    // packet that could not be written got no tags.
    const bool tagging =
        s.face.tags != TagMode::kKeep && !tagsNotWritten_ && !(s.FINDSTR && counts_.hits == 0);
    if (s.DelSame)
        Say(ctx, "%s %s", plural(counts_.repeats, "repeat", "repeats").c_str(),
            s.face.dryRun ? "would be marked" : "marked");
    else if (s.FINDSTR && !s.LIST && tagging)
        Say(ctx, "%s found and %stagged", plural(counts_.hits, "message", "messages").c_str(),
            would);
    else if (s.FINDSTR)
        Say(ctx, "%s found", plural(counts_.hits, "message", "messages").c_str());
    else if (!s.LIST && s.merge.req[0].area.empty() && tagging)
        Say(ctx, "%s %stagged", plural(counts_.listed, "message", "messages").c_str(), would);
    else if (!s.LIST && s.merge.req[0].area.empty())
        Say(ctx, "%s listed", plural(counts_.listed, "message", "messages").c_str());
    if (s.Number != 0 && !s.LIST)
        NumberingSummary(ctx, would);
    if (s.DelMsg)
        Say(ctx, "%s %sremoved", plural(counts_.bulletins, "bulletin", "bulletins").c_str(), would);
    if (s.Tagline)
        Say(ctx, "%s %scollected, %s %sdropped",
            plural(counts_.tagLines, "tag line", "tag lines").c_str(), would,
            plural(counts_.tagRepeats, "repeat", "repeats").c_str(), would);
}

// A dry run counts what would change in the files, not what the job went
// through: a message tagged already is not one that would be tagged.
void UnixSink::DryRunSummary(Context& ctx)
{
    const Settings& s = ctx.set;
    const RunCounts::Changes& d = counts_.dry;
    auto plural = [](std::int64_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    const bool tagJob = !s.DelSame && !s.LIST && s.merge.req[0].area.empty();
    if (s.DelSame)
        Say(ctx, "%s would be marked", plural(d.marked, "repeat", "repeats").c_str());
    else if (tagJob || s.FINDSTR) {
        const std::string what = s.FINDSTR
                                     ? plural(counts_.hits, "message", "messages") + " found"
                                     : plural(counts_.listed, "message", "messages") + " listed";
        if (!tagJob || s.face.tags == TagMode::kKeep)
            Say(ctx, "%s", what.c_str());
        else if (d.tagged == 0 && d.untagged == 0)
            Say(ctx, "%s; no tag would change", what.c_str());
        else
            Say(ctx, "%s; %lld would be tagged, %lld untagged", what.c_str(),
                static_cast<long long>(d.tagged), static_cast<long long>(d.untagged));
    }
    if (s.Number != 0 && !s.LIST)
        NumberingSummary(ctx, "would be ");
    if (s.DelMsg)
        Say(ctx, "%s would be removed", plural(d.members, "member", "members").c_str());
    if (s.Tagline)
        Say(ctx, "%s would be added, %s would be dropped",
            plural(d.newTagLines, "tag line", "tag lines").c_str(),
            plural(d.droppedTagLines, "repeat", "repeats").c_str());
}

void UnixSink::NumberingSummary(Context& ctx, const char* would)
{
    const Settings& s = ctx.set;
    std::string line = std::to_string(counts_.renumbered) +
                       (counts_.renumbered == 1 ? " subject " : " subjects ") + would +
                       (s.Number == 1 ? "numbered" : "unnumbered");
    if (counts_.leftUnnumbered > 0)
        line += ", " + std::to_string(counts_.leftUnnumbered) + " left unnumbered (no room for " +
                "the length in front)";
    Say(ctx, "%s", line.c_str());
}

// --- JSON Lines ---

JsonSink::JsonSink(Context& ctx) : UnixSink(ctx) {}

// An object made elsewhere as text (the dry run's changes).
void JsonSink::Object(Context& ctx, const std::string& json)
{
    // Every object names its archive, right after its type (every object
    // begins {"type":"NAME", with a plain name).
    static constexpr std::string_view kType = "{\"type\":\"";
    const std::size_t typeEnd =
        json.compare(0, kType.size(), kType) == 0 ? json.find('"', kType.size()) : json.npos;
    if (typeEnd == json.npos) {
        ctx.io.con.Write(ctx.io.fout, json.data(), json.size());
    } else {
        const std::string archive =
            nlohmann::ordered_json(ctx.set.InfPath)
                .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        std::string out;
        out.reserve(json.size() + archive.size() + 12);
        out.append(json, 0, typeEnd + 1).append(",\"archive\":").append(archive);
        out.append(json, typeEnd + 1);
        ctx.io.con.Write(ctx.io.fout, out.data(), out.size());
    }
    ctx.io.con.Write(ctx.io.fout, "\n", 1);
}

void JsonSink::Emit(Context& ctx, const nlohmann::ordered_json& value)
{
    // Every object names its archive, right after its type.
    line_.Begin();
    for (auto it = value.begin(); it != value.end(); ++it) {
        line_.Key(it.key());
        line_.Value(it.value());
        if (it == value.begin() && it.key() == "type") {
            line_.Key("archive");
            line_.String(ctx.set.InfPath);
        }
    }
    EndObject(ctx);
}

namespace {

template <std::size_t N> std::string J(UnixSink& /*s*/, const Text<N>& f, plat::Cp437ToUtf8& conv)
{
    std::string out;
    conv.Append(FieldView(f), out);
    return out;
}

} // namespace

void JsonSink::HeaderRead(Context& ctx)
{
    const INF_HEADER& h = ctx.pk.InfHead;
    auto s = [&](auto& field) { return J(*this, field, conv_); };
    nlohmann::ordered_json bulletins = nlohmann::ordered_json::array(),
                           keywords = nlohmann::ordered_json::array(),
                           filters = nlohmann::ordered_json::array(),
                           macros = nlohmann::ordered_json::array();
    for (const auto& r : h.readerfiles)
        if (r[0] != 0)
            bulletins.push_back(s(r));
    for (const auto& k : h.keywords)
        if (k[0] != 0)
            keywords.push_back(s(k));
    for (const auto& f : h.filters)
        if (f[0] != 0)
            filters.push_back(s(f));
    for (const auto& m : h.macros)
        if (m[0] != 0)
            macros.push_back(s(m));
    static const char* const kCtrl[] = {"no_config", "no_freq"};
    static const char* const kUser[] = {"hotkeys",     "xpert",    "bit_2",      "graphics",
                                        "not_my_mail", "ext_info", "numeric_ext"};
    static const char* const kNet[] = {"bit_0",   "can_crash", "bit_2",     "bit_3", "can_attach",
                                       "bit_5",   "bit_6",     "can_ksent", "bit_8", "can_hold",
                                       "can_imm", "can_freq",  "can_direct"};
    nlohmann::ordered_json o = {
        {"type", "packet"},
        {"version", 1},
        {"packet_id", s(h.packet_id)},
        {"loginname", s(h.loginname)},
        {"aliasname", s(h.aliasname)},
        {"sysop", s(h.sysop)},
        {"systemname", s(h.systemname)},
        {"address", std::to_string(h.zone.get()) + ":" + std::to_string(h.net.get()) + "/" +
                        std::to_string(h.node.get()) + "." + std::to_string(h.point.get())},
        {"ver", h.ver},
        {"regnum", s(h.regnum)},
        {"bulletins", bulletins},
        {"keywords", keywords},
        {"filters", filters},
        {"macros", macros},
        {"ctrl_flags", Names(h.ctrl_flags.get(), kCtrl, 2)},
        {"uflags", Names(h.uflags.get(), kUser, 7)},
        {"netmail_flags", Names(h.netmail_flags.get(), kNet, 13)},
        {"credits", h.credits.get()},
        {"debits", h.debits.get()},
        {"can_forward", h.can_forward != 0},
        {"maxfreqs", h.maxfreqs},
        {"is_qwk", h.is_QWK.get() != 0},
        {"uses_upl_file", h.uses_upl_file != 0},
        {"file_list_type", h.file_list_type},
        {"max_packet_size", h.max_packet_size.get()},
        {"inf_header_len", h.inf_header_len.get()},
        {"inf_areainfo_len", h.inf_areainfo_len.get()},
        {"mix_structlen", h.mix_structlen.get()},
        {"fti_structlen", h.fti_structlen.get()},
    };
    Emit(ctx, o);
}

void JsonSink::HeaderReport(Context& /*ctx*/) {}

void JsonSink::AreasLoaded(Context& ctx)
{
    for (const AreaInfo& a : areas_) {
        nlohmann::ordered_json o = {
            {"type", "area"},
            {"number", Utf8(a.number)},
            {"title", Utf8(a.title)},
            {"echotag", Utf8(a.echotag)},
            {"flags", Names(a.flags, kAreaFlagNames, 16)},
            {"messages", a.total < 0 ? 0 : a.total},
            {"personal", a.pers},
        };
        Emit(ctx, o);
    }
}

// The members every message object starts with. The object is written as it
// goes, not built as a tree: there is one a message.
void JsonSink::BeginMessage(Context& ctx, const char* why)
{
    const FTI_REC& r = ctx.pk.FtiRec;
    const AreaLookup where = MessageLookup(ctx.areas, ctx.pk.record_num);
    const int entry = where.entry;
    const std::string areaNum = entry >= 0 && entry < AreaDirectory::kAreas
                                    ? ctx.areas.MSGAREA[static_cast<std::size_t>(entry)].area
                                    : std::string();
    JsonLine& w = line_;
    auto s = [&](std::string_view raw) {
        field_.clear();
        conv_.Append(raw, field_);
        w.String(field_);
    };
    w.Begin();
    w.Key("type");
    w.String("message");
    w.Key("archive");
    w.String(ctx.set.InfPath);
    w.Key("position");
    w.Int(ctx.pk.record_num - 1);
    w.Key("area");
    s(areaNum);
    w.Key("number");
    w.Int(r.msgnum.get());
    w.Key("from");
    s(FieldView(r.from));
    w.Key("to");
    s(FieldView(r.to));
    w.Key("subject");
    s(FieldView(r.subject));
    w.Key("date");
    s(FieldView(r.date));
    // Beside the raw text, which stays for what cannot be read.
    if (const std::optional<std::string> iso = IsoDate(FieldView(r.date))) {
        w.Key("date_iso");
        w.String(*iso);
    }
    w.Key("length");
    w.Int(r.msglength.get());
    w.Key("flags");
    w.Names(kXtiFlagNames, ctx.pk.XtiRec.flags, 8);
    w.Key("marks");
    w.Names(kXtiMarkNames, ctx.pk.XtiRec.marks, 8);
    w.Key("why");
    w.String(why);
}

void JsonSink::MessageWithText(Context& ctx, TextFile& dat, const char* why)
{
    BeginMessage(ctx, why);
    std::vector<std::string> kludges;
    const std::string text = MessageText(ctx, dat, &kludges);
    line_.Key("text");
    line_.String(text);
    line_.Key("kludges");
    line_.Strings(kludges);
    EndObject(ctx);
}

void JsonSink::EndObject(Context& ctx)
{
    const std::string_view text = line_.End();
    ctx.io.con.Write(ctx.io.fout, text.data(), text.size());
    ctx.io.con.Write(ctx.io.fout, "\n", 1);
}

void JsonSink::Hit(Context& ctx)
{
    ++counts_.hits;
    if (ctx.set.LIST)
        return;
    BeginMessage(ctx, "hit");
    EndObject(ctx);
}

void JsonSink::Report(Context& ctx, TextFile& dat)
{
    ++counts_.reported;
    MessageWithText(ctx, dat, ctx.set.FINDSTR ? "hit" : "list");
}

void JsonSink::ListedArea(Context& /*ctx*/, const std::string& /*name*/) {}

void JsonSink::Listed(Context& ctx, bool own, TextFile& dat)
{
    ++counts_.listed;
    const char* why = own ? "personal" : "long";
    if (ctx.set.GAMEBASE) {
        MessageWithText(ctx, dat, why);
        return;
    }
    BeginMessage(ctx, why);
    EndObject(ctx);
}

void JsonSink::Repeat(Context& ctx, std::int32_t pos, const FTI_REC& a, std::int32_t original,
                      std::uint16_t originalNumber)
{
    ++counts_.repeats;
    auto s = [&](auto& field) {
        std::string out;
        conv_.Append(FieldView(field), out);
        return out;
    };
    const int entry = MessageLookup(ctx.areas, pos + 1).entry;
    const std::string area = entry >= 0 && entry < AreaDirectory::kAreas
                                 ? ctx.areas.MSGAREA[static_cast<std::size_t>(entry)].area
                                 : "";
    nlohmann::ordered_json o = {
        {"type", "duplicate"},
        {"area", Utf8(area)},
        {"message", {{"position", pos}, {"number", a.msgnum.get()}, {"subject", s(a.subject)}}},
        {"repeats", {{"position", original}, {"number", originalNumber}}},
    };
    Emit(ctx, o);
}

void JsonSink::Copied(Context& ctx, const MergeRequest& req, std::int32_t count, bool created)
{
    const std::int32_t skipped = TakeSkipped(req);
    nlohmann::ordered_json o = {
        {"type", "copied"},
        {"area", req.area},
        {"target", req.target + ".000"},
        {"move", req.sep == '-'},
        {"messages", count - skipped},
        {"created", created},
        {"skipped", skipped},
    };
    Emit(ctx, o);
}

void JsonSink::TagLine(Context& ctx, const std::string& line)
{
    ++counts_.tagLines;
    if (ctx.set.face.dryRun)
        return; // the dry run's report names each new line once
    std::string text = line;
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    Emit(ctx, nlohmann::ordered_json{{"type", "tagline"}, {"line", Utf8(text)}});
}

void JsonSink::Finish(Context& ctx)
{
    if (checked_ || thrownAway_)
        return;
    const Settings& s = ctx.set;
    nlohmann::ordered_json o = {
        {"type", "summary"},
        {"listed", counts_.listed},
        {"hits", counts_.hits},
        {"reported", counts_.reported},
        {"renumbered", counts_.renumbered},
        {"repeats", counts_.repeats},
        {"bulletins", counts_.bulletins},
        {"taglines", counts_.tagLines},
        {"tagline_repeats", counts_.tagRepeats},
        {"left_unnumbered", counts_.leftUnnumbered},
        {"dry_run", s.face.dryRun},
        {"status", ctx.status},
    };
    if (s.face.dryRun && counts_.dry.counted) {
        const RunCounts::Changes& d = counts_.dry;
        o["changes"] = {{"tagged", d.tagged},
                        {"untagged", d.untagged},
                        {"marked", d.marked},
                        {"members_removed", d.members},
                        {"taglines_added", d.newTagLines},
                        {"tagline_repeats_dropped", d.droppedTagLines}};
    }
    Emit(ctx, o);
}

void JsonSink::Change(Context& ctx, const std::string& /*text*/, const std::string& json)
{
    Object(ctx, json);
}

void JsonSink::CheckProblem(Context& ctx, const Problem& p)
{
    nlohmann::ordered_json o = {
        {"type", "problem"},
        {"file", Utf8(p.file)},
        {"record", p.record},
        {"field", p.field},
        {"value", Utf8(p.value)},
        {"severity", p.severity == Problem::Severity::kError ? "error" : "warning"},
        {"message", Utf8(p.message)},
    };
    Emit(ctx, o);
}

void JsonSink::CheckSummary(Context& ctx, const CheckResult& r)
{
    UnixSink::CheckSummary(ctx, r);
    nlohmann::ordered_json o = {
        {"type", "summary"},    {"areas", r.areas},         {"messages", r.messages},
        {"errors", r.Errors()}, {"warnings", r.Warnings()},
    };
    Emit(ctx, o);
    checked_ = true;
}

std::unique_ptr<UnixSink> MakeUnixSink(Context& ctx)
{
    if (ctx.set.face.json)
        return std::make_unique<JsonSink>(ctx);
    return std::make_unique<UnixSink>(ctx);
}

} // namespace pkt
