/*
 * Checks one packet, unpacked in a directory or held in memory, and collects its problems in a
 * list instead of stopping at the first. CheckPacket builds a Checker for the call; Run finds the
 * packet's files by the base name of the first .INF and hands them to one step per file. The steps
 * share state, so their order matters: Inf lists the areas that Mix looks up, the size of .DAT
 * bounds the texts in Fti, and Fti counts the headers that Mix and Xti compare with. Only a packet
 * without an .INF ends the run early.
 */
#include "report/packet_check.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>

#include "edit/bulletin_name.hpp"
#include "packet/records.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/sync.hpp"
#include "platform/text.hpp"

namespace pkt {

// Records count from 1, and 0 stands for the file as a whole and is left out: "X.FTI record 3:
// error: ..." against "X.FTI: error: ...".
std::string Problem::Line() const
{
    std::string where = file;
    if (record > 0)
        where += " record " + std::to_string(record);
    return where + (severity == Severity::kError ? ": error: " : ": warning: ") + message;
}

int CheckResult::Errors() const
{
    return static_cast<int>(std::count_if(problems.begin(), problems.end(), [](const Problem& p) {
        return p.severity == Problem::Severity::kError;
    }));
}

// Whatever is not an error counts as a warning, so the two counts add up to the length of the
// list.
int CheckResult::Warnings() const
{
    return static_cast<int>(problems.size()) - Errors();
}

namespace {

using Sev = Problem::Severity;

// Run uses these to tell a stray packet file, which is an error, from another unnamed member,
// which is a warning.
constexpr const char* kPacketExts[] = {INFEXT, MIXEXT, FTIEXT, DATEXT, XTIEXT};
constexpr std::size_t kPacketIdMax = 8; // what readers take of packet_id

std::string Num(std::int64_t v)
{
    return std::to_string(v);
}

template <std::size_t N> std::string Quoted(const Text<N>& f)
{
    return QuotedText(FieldView(f));
}

// Looks at all N bytes: a text that fills its field to the last byte leaves no room for the NUL.
template <std::size_t N> bool HasNul(const Text<N>& f)
{
    return std::find(f.begin(), f.end(), tBYTE{0}) != f.end();
}

// The state of a single check. Problems, area counts and the rest add up during Run and are never
// reset, so a Checker serves for one Run.
class Checker {
public:
    explicit Checker(const CheckInput& in) : in_(in) {}
    CheckResult Run();

private:
    void Add(Sev s, const std::string& file, std::int64_t record, const std::string& field,
             const std::string& value, const std::string& message)
    {
        result_.problems.push_back(Problem{s, file, record, field, value, message});
    }
    // A finding about a whole file: record 0, with no field and no value.
    void File(Sev s, const std::string& file, const std::string& message)
    {
        Add(s, file, 0, "", "", message);
    }

    bool Read(const std::string& name, std::string& data);
    // The unpacked files whose names match `pattern`, sorted, as FindFiles
    // gives them.
    std::vector<std::string> Find(const char* pattern) const;
    // A file held in memory: `name` itself, else the byte-wise first that
    // equals it ignoring case, as OpenFile chooses; null when none.
    const std::string* Held(const std::string& name) const;
    std::string Member(const char* ext) const;
    void Archive();
    void Inf();
    void Mix();
    void Fti();
    void Xti();

    // A reference, not a copy: the input must outlive the Checker.
    const CheckInput& in_;
    CheckResult result_;
    std::string base_; // the packet's base name as found
    std::string inf_, mix_, fti_, dat_, xti_; // file names as found, "" when missing
    // Starts as zeros, so an .INF that cannot be read leaves the bulletin names empty and the
    // lengths 0.
    INF_HEADER head_{};
    std::map<std::string, int> infAreas_; // area number text -> times listed
    struct MixArea {
        std::string area;
        std::int64_t total;
        std::int64_t msghptr;
    };
    std::vector<MixArea> mixAreas_;
    // Set by Fti, and still 0 when there is no readable .FTI; Mix and Xti compare with it.
    std::int64_t ftiRecords_ = 0;
    // Must be set before Fti, which measures every text against it. It stays 0 when .DAT is
    // missing.
    std::int64_t datSize_ = 0;
};

// Gives names without the directory in both cases, so that Read can put in_.dir in front or look
// them up in memory.
std::vector<std::string> Checker::Find(const char* pattern) const
{
    if (in_.held == nullptr)
        return plat::FindFiles(in_.dir + pattern);
    std::vector<std::string> found;
    for (const auto& [name, bytes] : *in_.held)
        if (!name.empty() && name[0] != '.' && plat::WildcardMatch(pattern, name))
            found.push_back(name);
    return found;
}

// Call only when in_.held is set. The pointer leads into the input's own map, so nothing is
// copied.
const std::string* Checker::Held(const std::string& name) const
{
    if (const auto it = in_.held->find(name); it != in_.held->end())
        return &it->second;
    // Reached only when no name matches exactly, so an exact spelling wins over one that differs
    // in case.
    for (const auto& [other, bytes] : *in_.held)
        if (plat::EqualIgnoreCase(other, name))
            return &bytes;
    return nullptr;
}

// Returns false when the file is missing or reading fails. An empty file is read with success and
// leaves `data` empty, so callers must still check sizes.
bool Checker::Read(const std::string& name, std::string& data)
{
    if (in_.held != nullptr) {
        const std::string* bytes = Held(name);
        if (bytes != nullptr)
            data = *bytes;
        return bytes != nullptr;
    }
    plat::FilePtr f(plat::OpenFile(in_.dir + name, "rb"));
    if (!f)
        return false;
    data.clear();
    char buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0)
        data.append(buf, n);
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
    // After an error `data` may hold the part read so far.
    return std::ferror(f.get()) == 0;
}

// The unpacked file with the packet's base name and this extension.
std::string Checker::Member(const char* ext) const
{
    // Needs base_ to be set. The name comes back in the case it was found in, since Read and
    // OpenFile are given it as it stands; the first match in sorted order wins.
    for (const std::string& name : Find("*.*"))
        if (plat::EqualIgnoreCase(name, base_ + ext))
            return name;
    return std::string();
}

void Checker::Archive()
{
    // Names that differ only in case unpack over each other.
    std::map<std::string, std::string> byFolded;
    for (const std::string& m : in_.members) {
        std::string folded = m;
        UpperAZ(folded);
        // emplace keeps the first spelling under each folded name. "A.TXT" followed by "a.txt"
        // finds the entry taken by another spelling and is reported; the same spelling twice is
        // not.
        auto [it, fresh] = byFolded.emplace(folded, m);
        if (!fresh && it->second != m)
            File(Sev::kError, "archive",
                 "members " + it->second + " and " + m + " differ only in case");
    }
}

CheckResult Checker::Run()
{
    const std::vector<std::string> infs = Find("*.INF");
    // Without an .INF there is no base name to find the other files by, so nothing further can be
    // checked.
    if (infs.empty()) {
        File(Sev::kError, "archive", "no .INF file: not a Blue Wave packet");
        return result_;
    }
    // A reader shows one of them; the other's mail is as good as lost.
    if (infs.size() > 1) {
        std::string names;
        for (const std::string& inf : infs)
            names += (names.empty() ? "" : ", ") + inf;
        File(Sev::kError, "archive",
             "holds more than one packet (" + names + "); " + infs.front() + " is checked");
    }
    // The names come sorted, so the same packet is picked on every run. base_ must be set before
    // Member is called.
    inf_ = infs.front();
    base_ = plat::SplitPath(inf_).name;
    mix_ = Member(MIXEXT);
    fti_ = Member(FTIEXT);
    dat_ = Member(DATEXT);
    xti_ = Member(XTIEXT);
    // .XTI is left out here because a packet may come without one; Xti deals with that case.
    for (const auto& [name, ext] :
         {std::pair{&mix_, ".MIX"}, std::pair{&fti_, ".FTI"}, std::pair{&dat_, ".DAT"}})
        if (name->empty())
            File(Sev::kError, "archive", "no " + base_ + ext + " file");
    // Works on the member list alone, because of two names that unpack over each other only one
    // file is left to find.
    Archive();
    Inf();
    // Only the size of .DAT is needed, so its contents are neither copied nor read.
    if (!dat_.empty() && in_.held != nullptr) {
        const std::string* bytes = Held(dat_);
        datSize_ = bytes != nullptr ? static_cast<std::int64_t>(bytes->size()) : 0;
    } else if (!dat_.empty()) {
        plat::FilePtr f(plat::OpenFile(in_.dir + dat_, "rb"));
        datSize_ = f ? plat::FileSize(f.get()) : 0;
    }
    // Fti goes before Mix and Xti, which need its count of headers. A missing file has been
    // reported above and its step is skipped.
    if (!fti_.empty())
        Fti();
    if (!mix_.empty())
        Mix();
    Xti();

    // Members that nothing names: neither one of the five files, nor a
    // bulletin, nor a new-files list.
    std::vector<std::string> named = {inf_, mix_, fti_, dat_, xti_};
    // Unused slots and missing files add empty names, which the comparison below passes over.
    for (const auto& r : head_.readerfiles)
        named.emplace_back(FieldView(r));
    for (const std::string& m : in_.members) {
        // Compares by file name alone, without any directory a member is stored under. A member
        // with no file name part is skipped.
        const plat::PathParts parts = plat::SplitPath(m);
        const std::string base = parts.name + parts.ext;
        if (base.empty() || plat::WildcardMatch("NEWFILES.*", base))
            continue;
        const bool known = std::any_of(named.begin(), named.end(), [&](const std::string& n) {
            return !n.empty() && plat::EqualIgnoreCase(n, base);
        });
        if (known)
            continue;
        // A packet file of another name: part of a second packet (reported
        // above), or of none, which a merge into this archive would make.
        const bool packetFile =
            std::any_of(std::begin(kPacketExts), std::end(kPacketExts),
                        [&](const char* ext) { return plat::EqualIgnoreCase(parts.ext, ext); });
        // With A.INF and B.INF in the archive, B.FTI belongs to the second packet and gets no
        // finding of its own. C.FTI matches neither and is an error, while an unnamed README.TXT
        // is only a warning.
        const bool otherPacket = std::any_of(infs.begin(), infs.end(), [&](const std::string& inf) {
            return plat::EqualIgnoreCase(plat::SplitPath(inf).name, parts.name);
        });
        if (packetFile && !otherPacket)
            File(Sev::kError, "archive", "member " + m + " is named for no packet");
        else if (!packetFile)
            File(Sev::kWarning, "archive", "member " + m + " is named nowhere in the packet");
    }
    return result_;
}

// Fills head_ and infAreas_ for the later steps. Bad lengths are reported but do not stop it: the
// area records are still read, with the fixed sizes in place of lengths that are too small.
void Checker::Inf()
{
    std::string data;
    if (!Read(inf_, data)) {
        File(Sev::kError, inf_, "cannot be read");
        return;
    }
    // Copies no more than the file holds; the fields beyond the end of a short file stay zero.
    std::memcpy(&head_, data.data(), std::min(data.size(), sizeof head_));
    if (data.size() < sizeof head_)
        File(Sev::kError, inf_,
             "shorter than its header (" + Num(static_cast<std::int64_t>(data.size())) +
                 " bytes of " + Num(kInfHeaderSize) + ")");
    // A length of 0 counts as not given: it is not reported, and the fixed size is used below.
    const std::uint16_t hl = head_.inf_header_len.get();
    const std::uint16_t al = head_.inf_areainfo_len.get();
    if (hl != 0 && hl < kInfHeaderSize)
        Add(Sev::kError, inf_, 0, "inf_header_len", Num(hl),
            "inf_header_len " + Num(hl) + " is below the header's size " + Num(kInfHeaderSize));
    if (al != 0 && al < kInfAreaSize)
        Add(Sev::kError, inf_, 0, "inf_areainfo_len", Num(al),
            "inf_areainfo_len " + Num(al) + " is below the area record's size " +
                Num(kInfAreaSize));
    // The message files' record lengths: pktsift, like the readers of this
    // format version, reads records of the sizes the format fixes.
    for (const auto& [field, value, size] :
         {std::tuple{"mix_structlen", head_.mix_structlen.get(), kMixSize},
          std::tuple{"fti_structlen", head_.fti_structlen.get(), kFtiSize}})
        if (value != 0 && value != size)
            Add(Sev::kError, inf_, 0, field, Num(value),
                std::string(field) + " " + Num(value) + " is not the record's size " + Num(size));
    // Readers find the packet's files by its id (8 characters at most).
    const std::string id(FieldView(head_.packet_id).substr(0, kPacketIdMax));
    if (!plat::EqualIgnoreCase(id, base_))
        Add(Sev::kError, inf_, 0, "packet_id", Quoted(head_.packet_id),
            "packet_id " + Quoted(head_.packet_id) + " does not name the packet's files (" + base_ +
                ".*)");
    if (head_.loginname[0] == 0)
        Add(Sev::kError, inf_, 0, "loginname", "\"\"",
            "loginname is empty: no mail is the owner's");

    // A length above the fixed size is followed, so that larger headers and records are stepped
    // over correctly. One below it would start the records inside the header or make them overlap.
    const std::int64_t headerLen = hl >= kInfHeaderSize ? hl : kInfHeaderSize;
    const std::int64_t areaLen = al >= kInfAreaSize ? al : kInfAreaSize;
    const auto size = static_cast<std::int64_t>(data.size());
    if (size > headerLen && (size - headerLen) % areaLen != 0)
        File(Sev::kWarning, inf_,
             "the area records end in a partial record (" + Num((size - headerLen) % areaLen) +
                 " of " + Num(areaLen) + " bytes)");
    std::int64_t k = 0;
    // Each step moves by the stated length, but only the known front part of a record must lie
    // within the file. This also keeps the memcpy below inside `data`.
    for (std::int64_t at = headerLen; at + static_cast<std::int64_t>(kInfAreaSize) <= size;
         at += areaLen, ++k) {
        INF_AREA_INFO a{};
        std::memcpy(&a, data.data() + at, sizeof a);
        const std::string num(FieldView(a.areanum));
        // Equals 2 just once, so an area listed three times is reported once, at its second
        // record. The numbers are compared as text: "7" and "07" are two areas.
        if (++infAreas_[num] == 2)
            Add(Sev::kError, inf_, k + 1, "areanum", "\"" + num + "\"",
                "area " + num + " is listed more than once");
    }
    // Counts records, so an area listed twice counts twice.
    result_.areas = static_cast<int>(k);

    // The bulletins the header names.
    for (std::size_t i = 0; i < std::size(head_.readerfiles); ++i) {
        const std::string name(FieldView(head_.readerfiles[i]));
        if (name.empty())
            continue;
        const std::string field = "readerfiles[" + Num(static_cast<std::int64_t>(i)) + "]";
        // A name that is no plain file name gets this one warning and is not also looked for among
        // the members.
        if (!SafeBulletinName(name, base_)) {
            Add(Sev::kWarning, inf_, 0, field, Quoted(head_.readerfiles[i]),
                "bulletin " + Quoted(head_.readerfiles[i]) +
                    " is not a plain file name; the removal keeps it");
            continue;
        }
        const bool present =
            std::any_of(in_.members.begin(), in_.members.end(), [&](const std::string& m) {
                return plat::EqualIgnoreCase(plat::SplitPath(m).name + plat::SplitPath(m).ext,
                                             name);
            });
        if (!present)
            Add(Sev::kWarning, inf_, 0, field, Quoted(head_.readerfiles[i]),
                "bulletin " + name + " is not in the archive");
    }
}

// Runs after Inf and Fti, since it checks the area numbers against infAreas_ and the sum of the
// counts against ftiRecords_.
void Checker::Mix()
{
    std::string data;
    if (!Read(mix_, data)) {
        File(Sev::kError, mix_, "cannot be read");
        return;
    }
    const auto size = static_cast<std::int64_t>(data.size());
    if (size % kMixSize != 0)
        File(Sev::kWarning, mix_,
             "ends in a partial record (" + Num(size % kMixSize) + " of " + Num(kMixSize) +
                 " bytes)");
    std::map<std::string, int> seen;
    std::int64_t total = 0;
    // Takes whole records only; a partial one at the end has its warning above and is not read.
    for (std::int64_t k = 0; (k + 1) * kMixSize <= size; ++k) {
        MIX_REC m{};
        std::memcpy(&m, data.data() + k * kMixSize, sizeof m);
        const std::string num(FieldView(m.areanum));
        const std::int64_t count = m.totmsgs.get();
        if (infAreas_.find(num) == infAreas_.end())
            Add(Sev::kError, mix_, k + 1, "areanum", "\"" + num + "\"",
                "area " + num + " is not listed in " + inf_);
        if (++seen[num] == 2)
            Add(Sev::kError, mix_, k + 1, "areanum", "\"" + num + "\"",
                "area " + num + " has a second record");
        // `total` holds the messages of all records before this one, so the headers must lie area
        // after area in .MIX order. With counts 3, 0 and 2 the first pointer must be 0 and the
        // third 3 * kFtiSize. The second is not looked at, since an empty area has no first
        // header.
        if (count != 0 && m.msghptr.get() != total * kFtiSize)
            Add(Sev::kError, mix_, k + 1, "msghptr", Num(m.msghptr.get()),
                "msghptr " + Num(m.msghptr.get()) +
                    " is not the offset of the area's first header in " + fti_ + " (" +
                    Num(total * kFtiSize) + ")");
        total += count;
    }
    // Skipped without an .FTI, whose absence Run has already reported.
    if (!fti_.empty() && total != ftiRecords_)
        File(Sev::kError, mix_,
             "the counts add up to " + Num(total) + " messages, but " + fti_ + " holds " +
                 Num(ftiRecords_));
}

// Reads the headers in blocks and checks each one by itself, then compares the places of all texts
// with each other. Needs datSize_, and leaves the number of headers in ftiRecords_.
void Checker::Fti()
{
    const std::string* held = in_.held != nullptr ? Held(fti_) : nullptr;
    plat::FilePtr f(in_.held == nullptr ? plat::OpenFile(in_.dir + fti_, "rb") : nullptr);
    if (!f && held == nullptr) {
        File(Sev::kError, fti_, "cannot be read");
        return;
    }
    const std::int64_t size =
        held != nullptr ? static_cast<std::int64_t>(held->size()) : plat::FileSize(f.get());
    // The next records into the block, from the file or from memory.
    std::size_t heldAt = 0;
    // Both sources return the number of whole records read and 0 at the end, so the loop below
    // need not know which one it has. Leftover bytes of a partial record are never returned.
    const auto next = [&](std::vector<FTI_REC>& into) -> std::size_t {
        if (held == nullptr)
            return std::fread(into.data(), sizeof(FTI_REC), into.size(), f.get());
        const std::size_t n = std::min(into.size(), (held->size() - heldAt) / sizeof(FTI_REC));
        std::memcpy(static_cast<void*>(into.data()), held->data() + heldAt, n * sizeof(FTI_REC));
        heldAt += n * sizeof(FTI_REC);
        return n;
    };
    if (size % kFtiSize != 0)
        File(Sev::kError, fti_,
             "ends in a partial record (" + Num(size % kFtiSize) + " of " + Num(kFtiSize) +
                 " bytes)");
    struct Span {
        std::int64_t from, to, record;
    };
    std::vector<Span> spans;
    // A block of records, no larger than the file: a small packet's check
    // should not clear room for thousands of headers it does not have.
    const std::int64_t whole = size / kFtiSize;
    // The block is filled again until `next` returns 0: 10,000 headers come as 4096, 4096 and
    // 1808. The lower limit of 1 keeps the buffer from being empty for a file without a whole
    // record.
    std::vector<FTI_REC> block(static_cast<std::size_t>(std::clamp<std::int64_t>(whole, 1, 4096)));
    const std::string tail = " (" + Num(datSize_) + " bytes)";
    std::int64_t k = 0;
    std::size_t got;
    while ((got = next(block)) > 0) {
        for (std::size_t i = 0; i < got; ++i, ++k) {
            const FTI_REC& r = block[i];
            const std::int64_t rec = k + 1;
            // Held in 64 bits, so that ptr + len below is not cut off at 32.
            const std::int64_t ptr = r.msgptr.get();
            const std::int64_t len = r.msglength.get();
            // At most one of these three is reported per record. With 1000 bytes in .DAT, pointer
            // 1000 passes with length 0 but lies past the end with length 1, and pointer 990 with
            // length 20 is a msglength error. The sign of the length is judged apart, so a record
            // can have both findings.
            if (ptr < 0)
                Add(Sev::kError, fti_, rec, "msgptr", Num(ptr),
                    "msgptr " + Num(ptr) + " is negative");
            else if (ptr > datSize_ || (ptr == datSize_ && len > 0))
                Add(Sev::kError, fti_, rec, "msgptr", Num(ptr),
                    "msgptr " + Num(ptr) + " lies past the end of " + dat_ + tail);
            else if (len > 0 && ptr + len > datSize_)
                Add(Sev::kError, fti_, rec, "msglength", Num(len),
                    "msgptr " + Num(ptr) + " + msglength " + Num(len) + " runs past the end of " +
                        dat_ + tail);
            if (len < 0)
                Add(Sev::kError, fti_, rec, "msglength", Num(len),
                    "msglength " + Num(len) + " is negative");
            else if (len == 0)
                Add(Sev::kWarning, fti_, rec, "msglength", "0",
                    "msglength is 0 (an empty message has 1)");
            // The three fields are tested one by one, so a record can give up to three of these
            // findings.
            if (!HasNul(r.from))
                Add(Sev::kError, fti_, rec, "from", Quoted(r.from),
                    "from " + Quoted(r.from) + " has no end byte");
            if (!HasNul(r.to))
                Add(Sev::kError, fti_, rec, "to", Quoted(r.to),
                    "to " + Quoted(r.to) + " has no end byte");
            if (!HasNul(r.subject))
                Add(Sev::kError, fti_, rec, "subject", Quoted(r.subject),
                    "subject " + Quoted(r.subject) + " has no end byte");
            // Only texts with a real start and length can overlap. One that runs past the end of
            // .DAT is still included.
            if (ptr >= 0 && len > 0)
                spans.push_back(Span{ptr, ptr + len, rec});
        }
    }
    ftiRecords_ = k;
    result_.messages = k;
    // Texts that share bytes: readable, but not what a door writes.
    std::stable_sort(spans.begin(), spans.end(),
                     [](const Span& a, const Span& b) { return a.from < b.from; });
    // The farthest end seen so far and the record it belongs to; -1 lies before any start, so the
    // first text never counts as overlapping.
    std::int64_t end = -1, endRecord = 0;
    for (const Span& s : spans) {
        // Texts that only touch are fine, as s.from may equal `end`. With record 1 at 0-100,
        // record 2 at 20-30 and record 3 at 50-60, both later ones are reported against record 1,
        // because the shorter text of record 2 does not move `end` back.
        if (s.from < end)
            Add(Sev::kWarning, fti_, s.record, "msgptr", Num(s.from),
                "the text at " + Num(s.from) + " overlaps the text of record " + Num(endRecord));
        if (s.to > end) {
            end = s.to;
            endRecord = s.record;
        }
    }
}

// Compares sizes only and never looks at the flags. Runs after Fti, whose count it needs.
void Checker::Xti()
{
    if (xti_.empty())
        return; // the reader makes one; a door ships none
    std::string data;
    if (!Read(xti_, data)) {
        File(Sev::kError, xti_, "cannot be read");
        return;
    }
    const auto size = static_cast<std::int64_t>(data.size());
    // Rounds down, so a partial record at the end does not count as one.
    const std::int64_t records = size / kXtiSize;
    if (size % kXtiSize != 0)
        File(Sev::kWarning, xti_, "has an odd length (" + Num(size) + " bytes)");
    // Too few records is an error, because messages would be left without a status; extra ones are
    // only a warning.
    if (records < ftiRecords_)
        File(Sev::kError, xti_,
             "holds " + Num(records) + " records for " + Num(ftiRecords_) +
                 " messages; readers refuse such a packet");
    else if (records > ftiRecords_)
        File(Sev::kWarning, xti_,
             "holds " + Num(records) + " records for " + Num(ftiRecords_) + " messages");
}

} // namespace

CheckResult CheckPacket(const CheckInput& in)
{
    Checker c(in);
    return c.Run();
}

// Makes any bytes printable as plain ASCII. Quotes and backslashes are written as hex as well, so
// the closing quote and each escape stay unambiguous: A"B becomes "A\x22B".
std::string QuotedText(std::string_view s)
{
    std::string out = "\"";
    for (char c : s) {
        // Through unsigned char, so that a byte such as 0xE9 is not negative where char is signed
        // and prints as \xE9 with two digits.
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
            out.push_back(c);
        } else {
            char hex[8];
            (void)std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out + "\"";
}

} // namespace pkt
