/*
 * Writes a run's events as readable lines on the output stream, and its closing summary through
 * Say on stderr. Event methods format a line in code page 437 with Out or ViewOut; these convert
 * the finished line if style_.utf8 asks for it and hand it to Put, which adds the archive's name
 * with -H. The same methods raise the numbers in counts_, so Finish has to come after them. Hit
 * and ViewHit share lastArea_ and areaShown_, which print an area's heading only when the area
 * changes. Message bodies come from the base class already converted and must not pass through
 * Out.
 */
#include "report/text_sink.hpp"

#include <cstdarg>

#include "packet/area_directory.hpp"
#include "platform/text.hpp"
#include "report/header_report.hpp"

namespace pkt {

namespace {

// The trailing blanks of a padded line go; a reader of text has no use
// for them.
void TrimLine(std::string& line)
{
    // The newline is set aside first, as the blanks to drop stand in front of it. "abc  \n" has
    // size 6, so end is 5 and keep goes back to 3; erasing 2 bytes at 3 leaves "abc\n". A line of
    // blanks alone shrinks to its newline.
    std::size_t end = line.size();
    const bool nl = end > 0 && line[end - 1] == '\n';
    if (nl)
        --end;
    std::size_t keep = end;
    while (keep > 0 && line[keep - 1] == ' ')
        --keep;
    line.erase(keep, end - keep);
}

} // namespace

TextSink::TextSink(Context& ctx) : UnixSink(ctx)
{
    // Every text that reaches the output stream shows its control
    // characters as ^X, terminal or not.
    ctx.io.con.ShowControls(ctx.io.fout);
    // An empty linePrefix_ stands for "no -H" throughout the class: Put, PutText and CheckProblem
    // choose their path by it.
    if (ctx.set.face.withFilename)
        linePrefix_ = ctx.set.InfPath + ": ";
}

void TextSink::Put(Context& ctx, std::string_view text)
{
    // Without a prefix atLineStart_ is not kept up to date; that does no harm, as the prefix is
    // set in the constructor alone.
    if (linePrefix_.empty()) {
        ctx.io.con.Write(ctx.io.fout, text.data(), text.size());
        return;
    }
    // grep's -H: every line, also each line of a message text, begins with
    // the archive's name.
    std::string out;
    out.reserve(text.size() + linePrefix_.size());
    for (const char c : text) {
        // The prefix is added when the first character of a line comes, not when the line before
        // it ends, so output that ends in a newline leaves no stray name behind. atLineStart_
        // outlives the call, so a line may come in pieces: with the prefix "P: ", the calls "a\nb"
        // and "c\n" give "P: a\nP: bc\n".
        if (atLineStart_)
            out += linePrefix_;
        out += c;
        atLineStart_ = c == '\n';
    }
    ctx.io.con.Write(ctx.io.fout, out.data(), out.size());
}

void TextSink::PutText(Context& ctx, std::string_view text)
{
    // WriteShown knows nothing of line starts, so with -H the text has to take the way through
    // Put. Neither way converts: MessageText has done that with conv_ already.
    if (!linePrefix_.empty()) {
        Put(ctx, text);
        return;
    }
    ctx.io.con.WriteShown(ctx.io.fout, text.data(), text.size());
}

void TextSink::Out(Context& ctx, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // The line is formatted in full before it is converted. Widths such as %-15s count bytes, and
    // in code page 437 a byte is a character; padding UTF-8 instead would pull the columns out of
    // line wherever a letter takes two bytes.
    std::string line = plat::FormatV(fmt, ap);
    va_end(ap);
    if (style_.utf8) {
        std::string out;
        conv_.Append(line, out);
        line.swap(out);
    }
    Put(ctx, line);
}

void TextSink::ViewOut(Context& ctx, bool utf8, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string line = plat::FormatV(fmt, ap);
    va_end(ap);
    // `utf8` is the verdict of AsUtf8 on the fields in this line. Bytes that are UTF-8 already go
    // out untouched, since conv_ would take each of them for a code page 437 character and encode
    // it a second time.
    if (style_.utf8 && !utf8) {
        std::string out;
        conv_.Append(line, out);
        line.swap(out);
    }
    Put(ctx, line);
}

void TextSink::HeaderRead(Context& /*ctx*/) {}

void TextSink::HeaderReport(Context& ctx)
{
    // The report's own lines, with the packet's fields shown and converted.
    struct Lines : HeaderLines {
        // A local class has the access rights of the member function around it, which lets Line
        // call the private Out. The object holds references only and is gone when HeaderReport
        // returns.
        TextSink& sink;
        Context& c;
        Lines(TextSink& s, Context& x) : sink(s), c(x) {}
        void Line(const std::string& text) override
        {
            // The line's own end stays; a control character in a field shows.
            std::string body = text;
            const bool nl = !body.empty() && body.back() == '\n';
            if (nl)
                body.pop_back();
            // The blanks go from the raw text, ahead of Cp. A line of nothing but blanks and tabs
            // comes out as its bare newline.
            while (!body.empty() && (body.back() == ' ' || body.back() == '\t'))
                body.pop_back();
            // The body is an argument and not the format, because a percent sign in a packet's
            // field would otherwise be read as a conversion.
            sink.Out(c, "%s%s", sink.Cp(body).c_str(), nl ? "\n" : "");
        }
    } lines(*this, ctx);
    WritePlainHeaderLines(ctx.pk.InfHead, ctx.set.InfPath, lines);
    Out(ctx, "\n");
}

void TextSink::AreasLoaded(Context& ctx)
{
    // A search with LIST gets no area table; ViewPacket leaves its table out under the same
    // condition.
    if (!ctx.set.LIST || ctx.set.FINDSTR)
        return;
    // The widths here, in the rows below and in ViewPacket's table belong together: changing one
    // alone breaks the columns. They pad but do not cut, so a longer title pushes the numbers to
    // the right.
    Out(ctx, "%-6s %-20s %-40s %8s %8s\n", "Area", "Tag", "Title", "Messages", "Personal");
    for (const AreaInfo& a : areas_) {
        // total is -1 for an area that no index record has filled in, and is shown as 0.
        std::string line = plat::Format("%-6s %-20s %-40s %8lld %8lld\n", Cp(a.number).c_str(),
                                        Cp(a.echotag).c_str(), Cp(a.title).c_str(),
                                        static_cast<long long>(a.total < 0 ? 0 : a.total),
                                        static_cast<long long>(a.pers));
        TrimLine(line);
        Out(ctx, "%s", line.c_str());
    }
    Out(ctx, "\n");
}

void TextSink::MessageLine(Context& ctx, bool star)
{
    const FTI_REC& r = ctx.pk.FtiRec;
    // The star takes the column between number and sender, so a marked line keeps its columns:
    // number 42 gives "    42*" or "    42 ". An empty subject leaves a blank after the colon,
    // which TrimLine takes off.
    std::string line =
        plat::Format("%6u%c%-15s -> %-15s : %s\n", static_cast<unsigned>(r.msgnum.get()),
                     star ? '*' : ' ', F(r.from).c_str(), F(r.to).c_str(), F(r.subject).c_str());
    TrimLine(line);
    Out(ctx, "%s", line.c_str());
}

void TextSink::Hit(Context& ctx)
{
    // Counted before the return for LIST, because Finish reports the hits and decides about
    // tagging by them in both modes.
    ++counts_.hits;
    if (ctx.set.LIST)
        return; // the full report of the hit follows
    const std::string area = AreaOfCurrent(ctx);
    // areaShown_ is needed besides the name: lastArea_ starts out empty, so a first hit in an area
    // with an empty name would otherwise get no heading. Only the last area is remembered; hits in
    // areas A, B, A print three headings.
    if (!areaShown_ || area != lastArea_) {
        areaShown_ = true;
        lastArea_ = area;
        Out(ctx, "AREA: %s\n", Cp(area).c_str());
    }
    MessageLine(ctx, false);
}

void TextSink::Report(Context& ctx, TextFile& dat)
{
    ++counts_.reported;
    const FTI_REC& r = ctx.pk.FtiRec;
    // Two different numbers: the message's place in the packet and the number its own record
    // carries. record_num is printed as it stands, whereas ViewReport has to add 1 to its
    // position.
    Out(ctx, "Message %d in %s (number %u)\n", static_cast<int>(ctx.pk.record_num),
        Cp(AreaOfCurrent(ctx)).c_str(), static_cast<unsigned>(r.msgnum.get()));
    Out(ctx, "From: %s\nTo:   %s\nSubj: %s\nDate: %s\n\n", F(r.from).c_str(), F(r.to).c_str(),
        F(r.subject).c_str(), F(r.date).c_str());
    // The null pointer says that the kludge lines are not wanted as a separate list.
    PutText(ctx, MessageText(ctx, dat, nullptr));
    Out(ctx, "\n");
}

void TextSink::ListedArea(Context& ctx, const std::string& name)
{
    Out(ctx, "AREA: %s\n", Cp(name).c_str());
    // GAMEBASE adds bracketed marks to the listing: [tit] for an area here, and [subt], [txt] and
    // [endt] around each message in Listed and ViewListed.
    if (ctx.set.GAMEBASE)
        Out(ctx, "[tit] %s\n", Cp(name).c_str());
}

void TextSink::Listed(Context& ctx, bool own, TextFile& dat)
{
    ++counts_.listed;
    MessageLine(ctx, own);
    // The message text is read from `dat` only past this point; a plain listing needs nothing but
    // the header record.
    if (!ctx.set.GAMEBASE)
        return;
    const FTI_REC& r = ctx.pk.FtiRec;
    Out(ctx, "[subt] %s\n[txt]\n%s -> %s\n", F(r.subject).c_str(), F(r.from).c_str(),
        F(r.to).c_str());
    PutText(ctx, MessageText(ctx, dat, nullptr));
    Out(ctx, "[endt]\n");
}

void TextSink::ViewPacket(Context& ctx, const PacketView& v)
{
    // Without LIST the packet's header and areas stay unprinted, and the hits or listed messages
    // stand alone.
    if (!ctx.set.LIST)
        return;
    Out(ctx, "Packet: %s (%s)\n", Cp(ctx.set.InfPath).c_str(), v.header.format.c_str());
    for (const auto& [key, value] : v.header.fields) {
        // The colon is joined to the key before padding, so the blanks follow it: a key "Door"
        // becomes "Door:" and three blanks, then the separating one.
        std::string line = plat::Format("%-8s %s\n", (key + ":").c_str(), Cp(value).c_str());
        TrimLine(line);
        Out(ctx, "%s", line.c_str());
    }
    Out(ctx, "\n");
    if (ctx.set.FINDSTR)
        return;
    Out(ctx, "%-6s %-20s %-40s %8s %8s\n", "Area", "Tag", "Title", "Messages", "Personal");
    for (const ViewArea& a : v.areas) {
        std::string line =
            plat::Format("%-6s %-20s %-40s %8lld %8lld\n", Cp(a.number).c_str(),
                         Cp(a.echotag).c_str(), Cp(a.title).c_str(),
                         static_cast<long long>(a.messages), static_cast<long long>(a.personal));
        TrimLine(line);
        Out(ctx, "%s", line.c_str());
    }
    Out(ctx, "\n");
}

void TextSink::ViewLine(Context& ctx, const ViewMessage& m, bool star)
{
    // The three fields are judged together because the line is converted as a whole or not at all.
    // One byte in the subject that breaks UTF-8 makes sender and addressee count as code page 437
    // too. The check needs the raw fields, before Cp changes their look.
    const bool u = AsUtf8(m.from + m.to + m.subject, m.utf8);
    std::string line =
        plat::Format("%6lld%c%-15s -> %-15s : %s\n", static_cast<long long>(m.number),
                     star ? '*' : ' ', Cp(m.from).c_str(), Cp(m.to).c_str(), Cp(m.subject).c_str());
    TrimLine(line);
    ViewOut(ctx, u, "%s", line.c_str());
}

void TextSink::ViewHit(Context& ctx, const PacketView& v, const ViewMessage& m)
{
    ++counts_.hits;
    if (ctx.set.LIST)
        return;
    // The two branches differ in kind, so the conditional yields a temporary copy of the title;
    // binding it to the reference keeps it alive to the end of the function. An index past the
    // last area gives an empty name instead of a read outside the vector.
    const std::string& area = m.area < v.areas.size() ? v.areas[m.area].title : std::string();
    if (!areaShown_ || area != lastArea_) {
        areaShown_ = true;
        lastArea_ = area;
        Out(ctx, "AREA: %s\n", Cp(area).c_str());
    }
    ViewLine(ctx, m, false);
}

void TextSink::ViewReport(Context& ctx, const PacketView& v, const ViewMessage& m,
                          const ViewText& t)
{
    ++counts_.reported;
    const std::string area = m.area < v.areas.size() ? v.areas[m.area].title : std::string();
    // position counts from 0 and is shown from 1, so the first message reads "Message 1" whatever
    // its own number is.
    Out(ctx, "Message %lld in %s (number %lld)\n", static_cast<long long>(m.position + 1),
        Cp(area).c_str(), static_cast<long long>(m.number));
    const bool u = AsUtf8(m.from + m.to + m.subject, m.utf8);
    ViewOut(ctx, u, "From: %s\nTo:   %s\nSubj: %s\n", Cp(m.from).c_str(), Cp(m.to).c_str(),
            Cp(m.subject).c_str());
    Out(ctx, "Date: %s\n\n", Cp(m.date).c_str());
    // ViewBody judges the body for itself, apart from the header fields, and returns it converted.
    // Hence Put and not ViewOut, which could convert it again.
    Put(ctx, ViewBody(t, m.utf8, nullptr));
    Out(ctx, "\n");
}

void TextSink::ViewListed(Context& ctx, const PacketView& /*v*/, const ViewMessage& m,
                          const ViewText* t)
{
    ++counts_.listed;
    ViewLine(ctx, m, m.own);
    // Here the caller decides whether the text is shown, by passing it or a null pointer; Listed
    // looks at GAMEBASE itself.
    if (t == nullptr)
        return;
    const bool u = AsUtf8(m.from + m.to + m.subject, m.utf8);
    ViewOut(ctx, u, "[subt] %s\n[txt]\n%s -> %s\n", Cp(m.subject).c_str(), Cp(m.from).c_str(),
            Cp(m.to).c_str());
    Put(ctx, ViewBody(*t, m.utf8, nullptr));
    Out(ctx, "[endt]\n");
}

void TextSink::Repeat(Context& ctx, std::int32_t pos, const FTI_REC& rec, std::int32_t /*original*/,
                      std::uint16_t originalNumber)
{
    ++counts_.repeats;
    // pos counts from 0 and the lookup from 1, so pos 0 asks for message 1. AreaOfCurrent would
    // not do, as it answers for record_num and not for the record handed in here.
    const std::string area = EntryName(ctx.areas, MessageLookup(ctx.areas, pos + 1).entry);
    Out(ctx, "%s: %u repeats %u (%s)\n", Cp(area).c_str(), static_cast<unsigned>(rec.msgnum.get()),
        static_cast<unsigned>(originalNumber), F(rec.subject).c_str());
}

void TextSink::Copied(Context& ctx, const MergeRequest& req, std::int32_t count, bool created)
{
    const char* verb = req.sep == '-' ? "moved" : "copied";
    // `count` is every message of the area; those the target held already
    // were not copied again.
    const std::int32_t skipped = TakeSkipped(req);
    // TakeSkipped also removes the number it returns, so it has to run before the returns below;
    // otherwise a quiet run would leave the entry for a later request with the same area and
    // target. With a count of 12 and 5 skipped, 7 messages are reported and "; 5 already there,
    // not copied again" follows.
    const std::int32_t added = count - skipped;
    const std::string already =
        skipped > 0 ? "; " + std::to_string(skipped) + " already there, not copied again" : "";
    // Tested ahead of quiet: the lines of a dry run are its result and go to the output stream,
    // while the note about a real copy goes to stderr and can be silenced.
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

void TextSink::Change(Context& ctx, const std::string& text, const nlohmann::ordered_json& /*json*/)
{
    Out(ctx, "%s\n", Cp(text).c_str());
}

void TextSink::CheckProblem(Context& ctx, const Problem& p)
{
    // Each problem line names its archive, as unzip -t does, so that lines
    // of many checks can be told apart.
    if (linePrefix_.empty())
        ctx.io.con.Write(ctx.io.fout, ctx.set.InfPath.data(), ctx.set.InfPath.size());
    // With -H, Put writes the name and its ": " in front of the line, so neither is added here.
    // Both ways end in the same form, "ARCHIVE: problem".
    Out(ctx, "%s%s\n", linePrefix_.empty() ? ": " : "", Cp(p.Line()).c_str());
}

void TextSink::CheckSummary(Context& ctx, const CheckResult& r)
{
    SayCheckSummary(ctx, r);
}

// A dry run names the lines that would be new, each once, after the
// harvest; here they are only counted.
void TextSink::TagLine(Context& /*ctx*/, const std::string& /*line*/)
{
    ++counts_.tagLines;
}

void TextSink::Finish(Context& ctx)
{
    // The progress line has no newline, so the summary would be written over its remains. A
    // negative shownPercent_ means that none is on the screen.
    if (ShowProgress(ctx) && shownPercent_ >= 0)
        ClearProgress(ctx);
    if (ctx.set.face.quiet || thrownAway_)
        return;
    const Settings& s = ctx.set;
    // Only a dry run that has counted its changes gets the separate summary; one that has not goes
    // on below, with "would be" in the wording.
    if (s.face.dryRun && counts_.dry.counted) {
        DryRunSummary(ctx);
        return;
    }
    auto plural = [](std::int64_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    // The blank at the end belongs to the word, so that "%stagged" gives "would be tagged" or
    // plain "tagged".
    const char* would = s.face.dryRun ? "would be " : "";
    // A search without hits tags nothing; --tags=keep tags nothing; a
    // packet that could not be written got no tags.
    const bool tagging = s.face.tags != TagMode::kKeep && !tagsNotWritten_ && !noTags_ &&
                         !(s.FINDSTR && counts_.hits == 0);
    // At most one line comes from this chain, and its order is the ranking: removing repeats, then
    // a rewrite, then a search, then a listing. A search with no hits has tagging off and ends as
    // "0 messages found". A merge reports nothing here, since Copied has spoken for each area. The
    // tests after the chain stand apart and can each add a line.
    if (s.DelSame && qwkRewrite_)
        Say(ctx, "%s %s", plural(counts_.repeats, "repeat", "repeats").c_str(),
            s.face.dryRun ? "would be removed" : "removed");
    else if (s.DelSame)
        Say(ctx, "%s %s", plural(counts_.repeats, "repeat", "repeats").c_str(),
            s.face.dryRun ? "would be marked" : "marked");
    else if (qwkRewrite_) {
        // Nothing is listed or tagged.
    } else if (s.FINDSTR && !s.LIST && tagging)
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
void TextSink::DryRunSummary(Context& ctx)
{
    const Settings& s = ctx.set;
    const RunCounts::Changes& d = counts_.dry;
    auto plural = [](std::int64_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    // False for a merge, a listing in full and the removal of repeats, none of which reports on
    // tags below.
    const bool tagJob = !s.DelSame && !s.LIST && s.merge.req[0].area.empty();
    if (s.DelSame)
        Say(ctx, "%s would be marked", plural(d.marked, "repeat", "repeats").c_str());
    else if (tagJob || s.FINDSTR) {
        // `what` says what the job went through and `d` what would change. Five hits of which
        // three are tagged already give "5 messages found; 2 would be tagged, 0 untagged".
        const std::string what = s.FINDSTR
                                     ? plural(counts_.hits, "message", "messages") + " found"
                                     : plural(counts_.listed, "message", "messages") + " listed";
        if (!tagJob || s.face.tags == TagMode::kKeep || noTags_)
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

void TextSink::NumberingSummary(Context& ctx, const char* would)
{
    const Settings& s = ctx.set;
    // Callers have ruled out a Number of 0, so whatever is not 1 counts as taking the numbering
    // off. `would` is empty or ends in a blank: "1 subject numbered", "3 subjects would be
    // numbered".
    std::string line = std::to_string(counts_.renumbered) +
                       (counts_.renumbered == 1 ? " subject " : " subjects ") + would +
                       (s.Number == 1 ? "numbered" : "unnumbered");
    if (counts_.leftUnnumbered > 0)
        line += ", " + std::to_string(counts_.leftUnnumbered) + " left unnumbered (no room for " +
                "the length in front)";
    Say(ctx, "%s", line.c_str());
}

} // namespace pkt
