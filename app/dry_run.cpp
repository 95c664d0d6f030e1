/*
 * Takes the size and hash of a packet's .INF, .FTI and .XTI before a job runs and compares them
 * with what the job left. Before() sets base_ and the three images; while base_ is empty,
 * Changed() answers false and DropZeroStatusFile() and Report() do nothing. Changed() needs the
 * sizes and hashes alone, but Report() also reads the copies kept under Dir() to set old and new
 * records side by side. Tag lines go their own way: TagCopy() makes a second file for the harvest,
 * which the reports compare with the original.
 */
#include "app/dry_run.hpp"

#include <cstdio>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "edit/subject_prefix.hpp"
#include "packet/area_directory.hpp"
#include "packet/keyed_hash.hpp"
#include "packet/message_files.hpp"
#include "platform/charset.hpp"
#include "platform/files.hpp"
#include "platform/own_dir.hpp"
#include "platform/paths.hpp"
#include "platform/sync.hpp"
#include "report/flag_names.hpp"
#include "report/unix_sink.hpp"

namespace pkt {

namespace {

// Change detection needs no secret: one fixed key for every run.
constexpr HashKey kFileKey{0x70b1b1c5a1f7e2d3ULL, 0x1f83d9abfb41bd6bULL};

// A file that could not be opened gives false and leaves size and hash as they were. A read error
// also gives false, after both were set, so callers must look at the result first.
bool HashStream(const plat::FilePtr& f, std::int64_t& size, std::uint64_t& hash)
{
    if (!f)
        return false;
    KeyedHash h(kFileKey);
    char buf[1 << 16];
    std::size_t n;
    size = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
        h.Update(buf, n);
        size += static_cast<std::int64_t>(n);
    }
    hash = h.Final();
    return std::ferror(f.get()) == 0;
}

// The mask keeps the low byte, so the text is four characters and fits the buffer: 0x1C3 gives
// "0xC3".
std::string Hex2(unsigned v)
{
    char b[8];
    (void)std::snprintf(b, sizeof b, "0x%02X", v & 0xFFu);
    return b;
}

// "+tagged -read" for the bits that came and went.
std::string BitChange(unsigned before, unsigned after, const char* const* names)
{
    // Entry i of names belongs to bit i, so the table needs eight entries. With before 0x01 and
    // after 0x02 the result is "-" and names[0], a space, then "+" and names[1]; equal values give
    // an empty string.
    std::string out;
    for (int i = 0; i < 8; ++i) {
        const unsigned bit = 1u << i;
        if ((before & bit) != (after & bit))
            out += std::string(out.empty() ? "" : " ") + ((after & bit) ? "+" : "-") + names[i];
    }
    return out;
}

// JSON text has to be valid UTF-8, and the library's dump throws by default on other bytes, so
// CP437 text is converted before it goes into an object.
std::string Utf8(std::string_view raw)
{
    plat::Cp437ToUtf8 conv;
    std::string out;
    conv.Append(raw, out);
    return out;
}

nlohmann::ordered_json Names(unsigned bits, const char* const* names)
{
    return nlohmann::ordered_json(BitNames(bits, names, 8));
}

} // namespace

// The name is joined without a separator, here and in Before(), so WorkPath must end with its own
// slash.
std::string DryRun::Dir() const
{
    return ctx_.set.WorkPath + ".dry/";
}

plat::FilePtr DryRun::OpenWork(const std::string& path) const
{
    const std::string& work = ctx_.set.WorkPath;
    // A path outside the work directory, or a run without a work directory object, goes to the
    // plain file system. Otherwise the prefix is cut off, as the object takes names relative to
    // itself: with WorkPath "/tmp/w/", "/tmp/w/A.INF" is opened as "A.INF".
    if (!ctx_.work || path.compare(0, work.size(), work) != 0)
        return plat::FilePtr(plat::OpenFile(path, "rb"));
    return plat::FilePtr(ctx_.work.Dir().OpenFile(path.substr(work.size()), "rb"));
}

std::string DryRun::ResolveWork(const std::string& path) const
{
    const std::string& work = ctx_.set.WorkPath;
    if (!ctx_.work || path.compare(0, work.size(), work) != 0)
        return plat::ResolvePath(path);
    // The prefix is put back, so the result can be handed to OpenWork(), which looks for it again.
    return work + ctx_.work.Dir().Resolve(path.substr(work.size()));
}

std::vector<std::string> DryRun::FindWork(const std::string& pattern) const
{
    if (!ctx_.work)
        return plat::FindFiles(ctx_.set.WorkPath + pattern);
    return ctx_.work.Dir().Find(pattern);
}

bool DryRun::HashWork(const std::string& path, std::int64_t& size, std::uint64_t& hash) const
{
    return HashStream(OpenWork(path), size, hash);
}

std::string DryRun::TagCopy(const std::string& name)
{
    if (!plat::IsDirectory(Dir()) && !plat::MakeDir(Dir()))
        return std::string();
    // Both paths are kept for ReportTagLines(). The original is only read here; the caller
    // harvests into the returned copy.
    tagOriginal_ = name;
    tagCopy_ = Dir() + "TAGLINE";
    if (plat::FileExists(name)) {
        if (!plat::CopyFile(name, tagCopy_))
            return std::string();
    } else if (!plat::CreateNewFile(tagCopy_, "")) {
        return std::string();
    }
    return tagCopy_;
}

// Has to run before the job writes to the file, since both the hash and the copy stand for the old
// state. The copy is made only in a dry run, as Changed() does without it.
void DryRun::Note(Image& img, const std::string& path)
{
    img.path = path;
    img.existed = HashWork(path, img.size, img.hash);
    if (img.existed && ctx_.set.face.dryRun) {
        img.copy = Dir() + plat::SplitPath(path).name + plat::SplitPath(path).ext;
        if (!plat::IsDirectory(Dir()))
            (void)plat::MakeDir(Dir());
        // An empty copy path tells Report() that there is no old file to open, so a copy that
        // failed is never compared with.
        if (!plat::CopyFile(path, img.copy))
            img.copy.clear();
    }
}

void DryRun::Before()
{
    // The packet the run will take: the first .INF, as the run finds it.
    const std::vector<std::string> infs = FindWork("*.INF");
    if (infs.empty())
        return;
    // The extension is dropped so that the three packet files share one base: "/tmp/w/ABC.INF"
    // gives "/tmp/w/ABC".
    base_ = ctx_.set.WorkPath + plat::SplitPath(infs.front()).name;
    Note(inf_, ResolveWork(base_ + INFEXT));
    Note(fti_, ResolveWork(base_ + FTIEXT));
    Note(xti_, ResolveWork(base_ + XTIEXT));
}

bool DryRun::Changed(Context& /*ctx*/) const
{
    if (base_.empty())
        return false;
    // A file that came, went or changed its size needs no hash: a packet
    // shipped without a .XTI gets one from every job that tags.
    for (const Image* img : {&xti_, &inf_, &fti_}) {
        // The .XTI is looked up again because the job may have created it since Before() resolved
        // its name; the other two keep the path noted then.
        const std::string now = ResolveWork(img == &xti_ ? base_ + XTIEXT : img->path);
        plat::FilePtr f(OpenWork(now));
        if (static_cast<bool>(f) != img->existed || (f && plat::FileSize(f.get()) != img->size))
            return true;
    }
    // Sizes and presence are the same by now, so the contents must be read: a flag set in an
    // existing .XTI record changes the hash but not the size.
    for (const Image* img : {&inf_, &fti_, &xti_}) {
        std::int64_t size = 0;
        std::uint64_t hash = 0;
        const std::string now = ResolveWork(img == &xti_ ? base_ + XTIEXT : img->path);
        const bool exists = HashWork(now, size, hash);
        if (exists != img->existed || (exists && (size != img->size || hash != img->hash)))
            return true;
    }
    return false;
}

// Must run before Changed(), which would otherwise count the new .XTI as a change. A .XTI that the
// packet shipped is kept, whatever it holds.
void DryRun::DropZeroStatusFile()
{
    if (base_.empty() || xti_.existed)
        return;
    const std::string now = ResolveWork(base_ + XTIEXT);
    plat::FilePtr f(OpenWork(now));
    if (!f)
        return;
    char buf[1 << 16];
    std::size_t n;
    // One byte other than zero keeps the file. An empty file has none and is removed too.
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0)
        for (std::size_t i = 0; i < n; ++i)
            if (buf[i] != 0)
                return;
    // The file is closed before it is removed.
    f.reset();
    const std::string& work = ctx_.set.WorkPath;
    if (ctx_.work && now.compare(0, work.size(), work) == 0)
        (void)ctx_.work.Dir().Remove(now.substr(work.size()));
    else
        (void)plat::RemoveFile(now);
}

void DryRun::Report(UnixSink& sink)
{
    Context& ctx = ctx_;
    if (base_.empty())
        return;
    const std::string name = plat::SplitPath(base_).name;
    // A reference into the sink's own counts, so the increments below land in the run's totals.
    RunCounts::Changes& changes = sink.Counts().dry;
    changes.counted = true;

    // Members.
    for (Image* img : {&inf_, &fti_, &xti_}) {
        std::int64_t size = 0;
        std::uint64_t hash = 0;
        const std::string now = ResolveWork(img == &xti_ ? base_ + XTIEXT : img->path);
        const bool exists = HashWork(now, size, hash);
        const std::string member = plat::SplitPath(now).name + plat::SplitPath(now).ext;
        // Stays null for an unchanged file and for one that is gone, and then no line is shown.
        const char* action = nullptr;
        if (exists && !img->existed)
            action = "add";
        else if (exists && (size != img->size || hash != img->hash))
            action = "replace";
        if (action != nullptr)
            sink.Change(
                ctx,
                std::string("member ") + member + " would be " +
                    (action[0] == 'a' ? "added" : "replaced"),
                nlohmann::ordered_json{
                    {"type", "change"}, {"what", "member"}, {"action", action}, {"name", member}});
    }
    // The names are found by searching the work directory, so the files must still be there when
    // the report runs.
    if (ctx.set.DelMsg) {
        std::vector<std::string> gone;
        for (const std::string& m : ctx.pk.MsgFile)
            if (!m.empty())
                for (const std::string& f : FindWork(m))
                    gone.push_back(f);
        // A packet whose own base name is NEWFILES would have its .INF, .FTI and .XTI caught by
        // this pattern, so the search is left out for it.
        if (!plat::WildcardMatch("NEWFILES.*", name + INFEXT))
            for (const std::string& f : FindWork("NEWFILES.*"))
                gone.push_back(f);
        changes.members = static_cast<std::int64_t>(gone.size());
        for (const std::string& g : gone)
            sink.Change(
                ctx, "member " + g + " would be removed",
                nlohmann::ordered_json{
                    {"type", "change"}, {"what", "member"}, {"action", "remove"}, {"name", g}});
    }

    // Messages: tags and marks, and subjects, record by record.
    plat::FilePtr ftiNow(OpenWork(ResolveWork(base_ + FTIEXT)));
    plat::FilePtr ftiWas(fti_.copy.empty() ? nullptr : plat::OpenFile(fti_.copy, "rb"));
    plat::FilePtr xtiNow(OpenWork(ResolveWork(base_ + XTIEXT)));
    plat::FilePtr xtiWas(xti_.copy.empty() ? nullptr : plat::OpenFile(xti_.copy, "rb"));
    // The readers take raw pointers from the file handles above, which must therefore outlive
    // them.
    HeaderFile now(ftiNow.get()), was(ftiWas.get());
    StatusFile sNow(xtiNow.get()), sWas(xtiWas.get());
    plat::Cp437ToUtf8 conv;
    auto utf8 = [&](std::string_view raw) {
        std::string out;
        conv.Append(raw, out);
        return out;
    };
    const std::int64_t count = now.Count();
    for (std::int64_t p = 0; p < count; ++p) {
        FTI_REC r{}, old{};
        (void)now.Read(p, r);
        const bool hadOld = was && was.Read(p, old);
        // Lookup numbers start at 1 while positions start at 0, so position 0 asks for message 1.
        // An entry outside the area table leaves the area name empty.
        const int entry = MessageLookup(ctx.areas, static_cast<std::int32_t>(p + 1)).entry;
        const std::string area = entry >= 0 && entry < AreaDirectory::kAreas
                                     ? ctx.areas.MSGAREA[static_cast<std::size_t>(entry)].area
                                     : "";
        // The position (0-based, in .FTI) and the number, as JSON names them.
        const std::string where = "message (position " + std::to_string(p) + ", area " + area +
                                  ", number " + std::to_string(r.msgnum.get()) + ")";
        // A missing status file counts as all zero bits. When the job creates the .XTI, each bit
        // it set therefore shows as new.
        const XTI_REC a = xtiWas ? sWas.Read(p) : XTI_REC{};
        const XTI_REC b = xtiNow ? sNow.Read(p) : XTI_REC{};
        if ((a.flags & kTaggedBit) != (b.flags & kTaggedBit))
            ++((b.flags & kTaggedBit) != 0 ? changes.tagged : changes.untagged);
        // Only a delete mark that was newly set is counted; one that was cleared still appears in
        // the line below.
        if ((b.marks & kDeleteMark) != 0 && (a.marks & kDeleteMark) == 0)
            ++changes.marked;
        if (a.flags != b.flags || a.marks != b.marks) {
            std::string what = BitChange(a.flags, b.flags, kXtiFlagNames);
            const std::string marks = BitChange(a.marks, b.marks, kXtiMarkNames);
            // The space goes in only when both parts have text, so a change in the flags alone
            // leaves no trailing blank.
            what += (what.empty() || marks.empty() ? "" : " ") + marks;
            sink.Change(ctx,
                        where + " \"" + std::string(FieldView(r.subject)) + "\": flags " +
                            Hex2(a.flags) + " -> " + Hex2(b.flags) + ", marks " + Hex2(a.marks) +
                            " -> " + Hex2(b.marks) + " (" + what + ")",
                        nlohmann::ordered_json{{"type", "change"},
                                               {"what", "status"},
                                               {"position", p},
                                               {"area", utf8(area)},
                                               {"number", r.msgnum.get()},
                                               {"subject", utf8(FieldView(r.subject))},
                                               {"flags_before", Names(a.flags, kXtiFlagNames)},
                                               {"flags_after", Names(b.flags, kXtiFlagNames)},
                                               {"marks_before", Names(a.marks, kXtiMarkNames)},
                                               {"marks_after", Names(b.marks, kXtiMarkNames)}});
        }
        if (ctx.set.Number == 1 && NumberingWouldCut(r.subject, r.msglength.get()))
            sink.Change(ctx,
                        where + " \"" + std::string(FieldView(r.subject)) +
                            "\": left unnumbered (no room for the length in front)",
                        nlohmann::ordered_json{{"type", "unnumbered"},
                                               {"position", p},
                                               {"area", utf8(area)},
                                               {"number", r.msgnum.get()},
                                               {"subject", utf8(FieldView(r.subject))}});
        // Without an old record, old is all zeros and any subject would seem to have changed from
        // an empty one.
        if (hadOld && FieldView(old.subject) != FieldView(r.subject))
            sink.Change(ctx,
                        "subject of " + where + ": \"" + std::string(FieldView(old.subject)) +
                            "\" -> \"" + std::string(FieldView(r.subject)) + "\"",
                        nlohmann::ordered_json{{"type", "change"},
                                               {"what", "subject"},
                                               {"position", p},
                                               {"area", utf8(area)},
                                               {"number", r.msgnum.get()},
                                               {"before", utf8(FieldView(old.subject))},
                                               {"after", utf8(FieldView(r.subject))}});
    }
    if (!tagCopy_.empty())
        ReportTagLines(sink, changes);
}

namespace {

// The lines of a tag-line file without their line ends; false when it
// cannot be read.
bool ReadLines(const std::string& path, std::vector<std::string>& lines)
{
    plat::FilePtr f(plat::OpenFile(path, "rb"));
    if (!f)
        return false;
    std::string line;
    int ch;
    // The character is held as int so that byte 0xFF, valid in CP437, is not taken for EOF.
    while ((ch = std::fgetc(f.get())) != EOF) {
        if (ch != '\n') {
            line += static_cast<char>(ch);
            continue;
        }
        // Just one CR before the LF is dropped, so "A\r\n" and "A\n" both give "A" and compare
        // equal.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        line.clear();
    }
    // Keeps a last line that has no line end.
    if (!line.empty())
        lines.push_back(line);
    return std::ferror(f.get()) == 0;
}

} // namespace

// The tag-line file as the run would leave it, against the file as it is:
// each line that would be new is named once; the repeats that would be
// dropped are the de-duplication's count, as the real run says it.
void DryRun::ReportTagLinesOnly(UnixSink& sink)
{
    // Does not look at base_, so it also works when Before() found no .INF or was not called.
    RunCounts::Changes& changes = sink.Counts().dry;
    changes.counted = true;
    if (!tagCopy_.empty())
        ReportTagLines(sink, changes);
}

void DryRun::ReportTagLines(UnixSink& sink, RunCounts::Changes& changes)
{
    std::vector<std::string> was, now;
    // A missing original leaves the old list empty, so the whole copy counts as new. One that
    // exists but cannot be read ends the report, as its lines would otherwise be named as
    // additions.
    if (plat::FileExists(tagOriginal_) && !ReadLines(tagOriginal_, was))
        return;
    if (!ReadLines(tagCopy_, now))
        return;
    // Lines are matched by content, not by place, so one that only moved within the file is not
    // reported.
    const std::unordered_set<std::string> old(was.begin(), was.end());
    for (const std::string& line : now) {
        if (old.count(line) != 0)
            continue;
        ++changes.newTagLines;
        sink.Change(ctx_, "tag line would be added: " + line,
                    nlohmann::ordered_json{{"type", "tagline"}, {"line", Utf8(line)}});
    }
    // The repeats the real run's summary counts: of the harvested lines and
    // of the file's own, as the de-duplication found them in the copy.
    changes.droppedTagLines = sink.Counts().tagRepeats;
}

} // namespace pkt
