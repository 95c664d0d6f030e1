#include "app/options.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "packet/error_words.hpp"
#include "packet/work_dirs.hpp"
#include "platform/canonical.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/sync.hpp"
#include "platform/text.hpp"

namespace pkt {

namespace {

constexpr std::size_t kFindStringMax = 127;
constexpr std::size_t kTargetMax = 31;

// "-" belongs to the Unix command line: a DOS one never holds it.
bool IsOptionPrefix(char c)
{
    return c == '/' || c == '|';
}

// An argument that begins with "/" and names an existing file or directory
// is a path: a host path cannot be told from an option otherwise. "/" alone
// stays an option (and an error).
bool IsDosPath(const std::string& typed)
{
    return typed.size() > 1 && typed[0] == '/' && plat::FileExists(typed);
}

bool IsOption(const std::string& typed)
{
    return !typed.empty() && IsOptionPrefix(typed[0]) && !IsDosPath(typed);
}

// Copies a setting's text through a heap buffer taken without throwing, so
// that a buffer that cannot be had is reported (NOMEM FOR ...) by the caller.
// Only that buffer is checked: the string that keeps the text allocates as
// any string does, and running out of memory there still ends the program.
bool CopyText(std::string& to, const std::string& from)
{
    std::unique_ptr<char[]> buf(new (std::nothrow) char[from.size() + 1]);
    if (!buf)
        return false;
    std::memcpy(buf.get(), from.c_str(), from.size() + 1);
    to.assign(buf.get(), from.size());
    return true;
}

void Word(Context& ctx, ErrorWord w)
{
    ctx.io.con.Print(stderr, "%s", Info(w).text);
    ctx.Fail(Info(w).status);
}

// The files that the rest of the command line names as tag-line files or
// merge targets: a listing file, opened as soon as it is met, must not empty
// one of them, also when it comes first.
struct Reserved {
    std::vector<std::string> tagFiles;
    std::vector<std::string> targets;
};

// Where the text of a merge request puts its target name: after the first
// "=", else after the first "-"; npos when it has neither.
std::size_t TargetStart(const std::string& para)
{
    const std::size_t eq = para.find('=');
    if (eq != std::string::npos)
        return eq + 1;
    const std::size_t dash = para.find('-');
    return dash == std::string::npos ? dash : dash + 1;
}

Reserved ScanReserved(const std::vector<std::string>& args)
{
    Reserved r;
    for (const std::string& typed : args) {
        if (!IsOption(typed) || typed.size() < 2)
            continue;
        std::string up = typed;
        UpperAZ(up);
        const std::string rest = up.substr(2);
        if (up[1] == 'T') {
            if (typed.size() > 2)
                r.tagFiles.push_back(typed.substr(2));
            r.tagFiles.emplace_back("TAGLINE");
        } else if (up[1] == 'A' && rest != "RJ") {
            const std::size_t at = TargetStart(rest);
            if (at != std::string::npos)
                r.targets.push_back(plat::ResolvePath(rest.substr(at, kTargetMax) + ".000"));
        }
    }
    return r;
}

// True when `name` is the packet's archive: the path as typed, or, when that
// names no file and has no extension, with the extension the archivers add.
bool IsTheArchive(const std::string& name, const std::string& archive)
{
    if (plat::SameFile(name, archive))
        return true;
    if (plat::FileExists(archive) || !plat::SplitPath(archive).ext.empty())
        return false;
    return plat::SameFile(name, archive + ".ZIP") || plat::SameFile(name, archive + ".ARJ");
}

bool IsArchiveFile(const std::string& name)
{
    const std::string head = plat::FirstBytes(name, 4);
    return head.rfind("PK\x03\x04", 0) == 0 || head.rfind("PK\x05\x06", 0) == 0 ||
           head.rfind("\x60\xEA", 0) == 0;
}

// True when two paths name one place, also before either file exists: the
// same folder (resolved) and the same name, in any case where `anyCase`.
bool SamePlace(const std::string& a, const std::string& b, bool anyCase)
{
    const plat::Place pa = plat::PlaceOf(plat::HostPath(a)), pb = plat::PlaceOf(plat::HostPath(b));
    return pa.dir == pb.dir &&
           (anyCase ? plat::EqualIgnoreCase(pa.name, pb.name) : pa.name == pb.name);
}

// Why `name` must not be emptied as the listing file, or "" when it may.
// Judged by name as well as by file: a tag-line file or a merge target the
// run is still to create would otherwise be made as the listing first.
std::string ListingRefusal(const std::string& name, const std::string& archive, const Reserved& r)
{
    if (IsTheArchive(name, archive))
        return "the packet's archive";
    if (IsArchiveFile(name))
        return "an archive";
    for (const std::string& t : r.tagFiles)
        if (plat::SameFile(name, t) || SamePlace(name, t, false))
            return "the tag-line file";
    // The merge finds its target in any case.
    for (const std::string& t : r.targets)
        if (plat::SameFile(name, t) || SamePlace(name, t, true))
            return "a merge target";
    return std::string();
}

void OpenListingFile(Context& ctx, const std::string& typed, const Reserved& reserved)
{
    // Emptying the archive or another file the run works on would lose it:
    // such a file is passed over like one that cannot be opened.
    const std::string why = ListingRefusal(typed, ctx.set.InfPath, reserved);
    if (!why.empty()) {
        ctx.io.con.Print(stderr, "pktsift: %s is %s; it is not used as the listing file\n",
                         typed.c_str(), why.c_str());
        return;
    }
    ctx.io.listing.reset(plat::OpenHostFile(typed, "w"));
    if (!ctx.io.listing)
        return;
    // A full listing writes every text of the packet: a large buffer saves a
    // system call every 4 KB. (Without a buffer of its own, stdio would keep
    // its 4 KB whatever the size.)
    constexpr std::size_t kListingBuffer = 1 << 18;
    ctx.io.listingBuffer.reset(new (std::nothrow) char[kListingBuffer]);
    if (ctx.io.listingBuffer)
        (void)std::setvbuf(ctx.io.listing.get(), ctx.io.listingBuffer.get(), _IOFBF,
                           kListingBuffer);
    ctx.io.fout = ctx.io.listing.get();
    ctx.io.listingName = typed;
}

void Positional(Context& ctx, const std::string& typed, const Reserved& reserved)
{
    if (ctx.set.InfPath.empty())
        ctx.set.InfPath = typed;
    else if (ctx.io.fout == stdout)
        OpenListingFile(ctx, typed, reserved);
}

void RefuseTagFile(Context& ctx, const std::string& name, const char* why)
{
    ctx.io.con.Print(stderr, "pktsift: %s %s; no tag lines are collected\n", name.c_str(), why);
    ctx.io.ftag.reset();
    ctx.io.ftagName.clear();
    ctx.set.TagFile.clear();
    ctx.Fail(kExitWrite);
}

// /T: the named file, or the fall-back file, opened for reading and
// appending; a file replaced by a later /T stays open, unwritten. Only an
// ordinary file (or a new one) is taken: a FIFO or a device would hang the
// run or fill the disk.
void OpenTagFile(Context& ctx, const std::string& name)
{
    ctx.set.Tagline = 1;
    if (ctx.io.ftag)
        ctx.io.earlierTags.push_back(std::move(ctx.io.ftag));
    bool notRegular = false;
    if (!name.empty()) {
        ctx.io.ftag.reset(plat::OpenRegularForAppend(name, notRegular));
        if (ctx.io.ftag) {
            ctx.io.ftagName = name;
            std::string copy;
            // Without memory for the name the file stays open, but there is
            // no name to de-duplicate afterwards.
            if (CopyText(copy, name))
                ctx.set.TagFile = copy;
            else
                ctx.set.TagFile.clear();
            return;
        }
        if (notRegular) {
            RefuseTagFile(ctx, name, "is not an ordinary file");
            return;
        }
    }
    ctx.io.ftag.reset(plat::OpenRegularForAppend("TAGLINE", notRegular));
    if (ctx.io.ftag) {
        ctx.io.ftagName = "TAGLINE";
        return;
    }
    if (notRegular) {
        RefuseTagFile(ctx, "TAGLINE", "is not an ordinary file");
        return;
    }
    ctx.io.con.Print(stderr, "pktsift: TAGLINE: %s; no tag lines are collected\n",
                     plat::LastErrorText().c_str());
    ctx.Fail(kExitWrite);
}

// A tag-line file that is the archive, the listing file or a file of a work
// directory would be broken, emptied or deleted by the run.
void CheckTagFile(Context& ctx)
{
    if (!ctx.io.ftag)
        return;
    const std::string& name = ctx.io.ftagName;
    const Settings& s = ctx.set;
    if (IsTheArchive(name, s.InfPath)) {
        RefuseTagFile(ctx, name, "is the packet's archive");
        return;
    }
    if (!ctx.io.listingName.empty() && plat::SameFile(name, ctx.io.listingName)) {
        RefuseTagFile(ctx, name, "is the listing file");
        return;
    }
    const std::string dir = plat::SplitPath(name).dir;
    // Any run's work directory: its next clean-up would delete the file.
    if (IsMarkedWorkDir(dir.empty() ? std::string(".") : dir)) {
        RefuseTagFile(ctx, name, "is inside a work directory");
        return;
    }
    plat::FileId id;
    const bool known = plat::GetFileId(name, id);
    for (const std::string& work : {s.WorkPath, s.MergePath}) {
        bool inside = SameDirectory(dir.empty() ? std::string(".") : dir, work);
        for (const plat::FileId& held : plat::FileIdsIn(work))
            inside = inside || (known && held == id);
        if (inside) {
            RefuseTagFile(ctx, name, "is inside a work directory");
            return;
        }
    }
}

} // namespace

void RefuseWorkDir(Context& ctx, const std::string& dir, const std::string& why)
{
    ctx.io.con.Print(stderr, "pktsift: work directory %s %s; it is not used\n", dir.c_str(),
                     why.c_str());
    Word(ctx, ErrorWord::kParameter);
}

bool MergeRequested(const Settings& s)
{
    return !s.merge.req[0].area.empty();
}

Protected FilesToKeep(const Context& ctx)
{
    const Settings& s = ctx.set;
    Protected keep;
    keep.emplace_back(s.InfPath, "the packet's archive");
    if (!plat::FileExists(s.InfPath) && plat::SplitPath(s.InfPath).ext.empty()) {
        keep.emplace_back(s.InfPath + ".ZIP", "the packet's archive");
        keep.emplace_back(s.InfPath + ".ARJ", "the packet's archive");
    }
    keep.emplace_back(ctx.io.listingName, "the listing file");
    for (const MergeRequest& r : s.merge.req)
        if (!r.area.empty())
            keep.emplace_back(plat::ResolvePath(r.target + ".000"), "a merge target");
    return keep;
}

namespace {

// Checks made once every argument is read; false after an error word.
bool FinishPass(Context& ctx)
{
    Settings& s = ctx.set;

    // The final clean-up empties the work directory: one that would hold the
    // user's own files is refused before anything is echoed or asked.
    if (!WorkDirIsSafe(s.WorkPath, s.InfPath)) {
        Word(ctx, ErrorWord::kParameter);
        return false;
    }

    // A merge builds its target in the merge directory, packs all of it and
    // empties it: as the work directory it would take the packet's own files.
    if (MergeRequested(s) && SameDirectory(s.WorkPath, s.MergePath)) {
        Word(ctx, ErrorWord::kParameter);
        return false;
    }

    // A merge target is a file name in the current directory and in the
    // merge directory; anything that would reach outside them is refused.
    for (const MergeRequest& r : s.merge.req)
        if (!r.area.empty() && !MergeTargetIsSafe(r.target)) {
            ctx.io.con.Print(stderr, "pktsift: target %s is not a packet name: %s\n",
                             r.target.c_str(), kTargetNameRule);
            Word(ctx, ErrorWord::kParameter);
            return false;
        }

    // Only a directory that is the run's own is emptied; one that is a link
    // or holds other files is refused before anything is unpacked.
    const Protected keep = FilesToKeep(ctx);
    struct Dir {
        const std::string& path;
        bool used;
    };
    for (const Dir& d : {Dir{s.WorkPath, true}, Dir{s.MergePath, MergeRequested(s)}}) {
        if (!d.used)
            continue;
        const std::string why = WorkDirRefusal(d.path, keep);
        if (!why.empty()) {
            RefuseWorkDir(ctx, d.path, why);
            return false;
        }
    }

    CheckTagFile(ctx);
    return true;
}

void AskSearchText(Context& ctx)
{
    Settings& s = ctx.set;
    ctx.io.con.Print(stderr, "Input string to search:");
    ctx.io.con.FlushAll(ctx.io.fout);
    // A line of at most 126 characters, as a 127-byte buffer reads it.
    std::string text;
    if (plat::ReadInputLine(text, kFindStringMax - 1)) {
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        UpperAZ(text);
        s.FindString = text;
    }
}

} // namespace

bool MergeTargetIsSafe(const std::string& name)
{
    // The target's files are named by it and the header's packet id holds
    // it, 8 characters, by which readers find the files: a longer name makes
    // a packet no reader opens. The archivers would take a name that begins
    // with '-' for an option of theirs.
    constexpr std::size_t kPacketIdMax = 8;
    if (name.empty() || name.size() > kPacketIdMax || name.front() == '-')
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

int AddMergeArea(Context& ctx, const std::string& para)
{
    MergeRequest* slot = nullptr;
    for (MergeRequest& r : ctx.set.merge.req)
        if (r.area.empty()) {
            slot = &r;
            break;
        }
    // A request that cannot be recorded is not carried out: say so, and let
    // the exit status say so too.
    if (slot == nullptr) {
        ctx.io.con.Print(stderr, "pktsift: /A%s: more than %d area requests; this one is dropped\n",
                         para.c_str(), MergeTable::kSlots);
        ctx.Fail(kExitMerge);
        return 0;
    }
    const std::size_t at = TargetStart(para);
    if (at == std::string::npos) {
        ctx.io.con.Print(
            stderr, "pktsift: /A%s: no = or - before the target name; the request is dropped\n",
            para.c_str());
        ctx.Fail(kExitMerge);
        return 0;
    }
    auto number = static_cast<std::int16_t>(static_cast<std::uint16_t>(AtoLong(para) & 0xFFFF));
    slot->area = std::to_string(static_cast<int>(number));
    slot->sep = para.find('=') != std::string::npos ? '=' : '-';
    slot->target = para.substr(at, kTargetMax);
    return 0;
}

namespace {

// One option; false after an error word.
bool ReadOption(Context& ctx, const std::string& typed)
{
    Settings& s = ctx.set;
    std::string up = typed;
    UpperAZ(up);
    const char letter = up.size() > 1 ? up[1] : '\0';
    const std::string rest = up.size() > 2 ? up.substr(2) : std::string();
    const std::string restTyped = typed.size() > 2 ? typed.substr(2) : std::string();
    switch (letter) {
    case 'A':
        if (rest == "RJ")
            s.ARJ = 1;
        else
            (void)AddMergeArea(ctx, rest);
        break;
    case 'C':
        break;
    case 'D':
        if (!CopyText(s.DataPath, restTyped)) {
            Word(ctx, ErrorWord::kNoMemDataPath);
            return false;
        }
        break;
    case 'F':
        s.FINDSTR = 1;
        if (!rest.empty())
            s.FindString = rest.substr(0, kFindStringMax);
        break;
    case 'G':
        if (rest == "AMEBASE")
            s.GAMEBASE = 1;
        break;
    case 'L':
        if (rest == "IST")
            s.LIST = 1;
        break;
    case 'M':
        s.DelMsg = 1;
        break;
    case 'N':
        if (rest == "DEL")
            s.Delete = 0;
        else if (rest == "UM")
            s.Number = 1;
        break;
    case 'P':
        s.PAUSE = 1;
        break;
    case 'S':
        if (rest == "AME")
            s.DelSame = 1;
        else
            s.SIZE = static_cast<std::int16_t>(static_cast<std::uint16_t>(AtoLong(rest) & 0xFFFF));
        break;
    case 'T':
        OpenTagFile(ctx, restTyped);
        break;
    case 'W':
        // An empty work directory would make the clean-up work on the
        // current directory.
        if (restTyped.empty()) {
            Word(ctx, ErrorWord::kParameter);
            return false;
        }
        if (!CopyText(s.WorkPath, restTyped)) {
            s.WorkPath.clear();
            Word(ctx, ErrorWord::kNoMemWorkPath);
            return false;
        }
        break;
    case 'X':
        s.Number = -1;
        break;
    default:
        Word(ctx, ErrorWord::kParameter);
        return false;
    }
    return true;
}

} // namespace

bool IsDosOption(const std::string& typed)
{
    return typed.size() > 1 && IsOption(typed);
}

PassResult OptionPass(Context& ctx, const std::vector<std::string>& args)
{
    Settings& s = ctx.set;
    const Reserved reserved = ScanReserved(args);
    for (const std::string& typed : args) {
        if (!IsOption(typed))
            Positional(ctx, typed, reserved);
        else if (!ReadOption(ctx, typed))
            return PassResult::kStop;
    }

    if (!FinishPass(ctx))
        return PassResult::kStop;

    for (const MergeRequest& r : s.merge.req)
        if (!r.area.empty())
            ctx.io.con.Print(stderr, "%s -> %s\n", r.area.c_str(), r.target.c_str());

    if (s.Tagline && ctx.io.ftag)
        (void)std::fseek(ctx.io.ftag.get(), 0, SEEK_END);

    if (s.FINDSTR && s.FindString.empty())
        AskSearchText(ctx);
    return PassResult::kRun;
}

} // namespace pkt
