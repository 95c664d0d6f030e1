#include "app/options.hpp"

#include "app/packet_run.hpp"

#include <cstring>
#include <new>

namespace pkt {

namespace {

constexpr std::size_t kFindStringMax = 127;
constexpr std::size_t kTargetMax = 31;

bool IsOptionPrefix(char c)
{
    return c == '/' || c == '|' || c == '-';
}

// Copies a setting's text the way the settings are kept: on the heap, and a
// copy that cannot be had is a reportable failure, not an abort.
bool CopyText(std::string& to, const std::string& from)
{
    std::unique_ptr<char[]> buf(new (std::nothrow) char[from.size() + 1]);
    if (!buf)
        return false;
    std::memcpy(buf.get(), from.c_str(), from.size() + 1);
    to.assign(buf.get(), from.size());
    return true;
}

void Word(Context& ctx, const char* word)
{
    ctx.io.con.Print(stderr, "%s", word);
    ctx.Fail(kExitParameter);
}

// /T: the named file, or the fall-back file, opened for reading and
// appending; a file replaced by a later /T stays open, unwritten.
void OpenTagFile(Context& ctx, const std::string& name)
{
    ctx.set.Tagline = 1;
    if (ctx.io.ftag)
        ctx.io.earlierTags.push_back(std::move(ctx.io.ftag));
    if (!name.empty()) {
        ctx.io.ftag.reset(plat::OpenHostFile(name, "a+"));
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
    }
    ctx.io.ftag.reset(plat::OpenHostFile("TAGLINE", "a+"));
    ctx.io.ftagName = "TAGLINE";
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

} // namespace

bool MergeTargetIsSafe(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
        return false;
    if (name.find("..") != std::string::npos)
        return false;
    return true;
}

int AddMergeArea(Context& ctx, const std::string& para)
{
    MergeRequest* slot = nullptr;
    for (MergeRequest& r : ctx.set.merge.req)
        if (r.area.empty()) {
            slot = &r;
            break;
        }
    if (slot == nullptr)
        return 0;
    std::size_t eq = para.find('=');
    std::size_t dash = para.find('-');
    if (eq == std::string::npos && dash == std::string::npos)
        return 0;
    auto number = static_cast<std::int16_t>(static_cast<std::uint16_t>(AtoLong(para) & 0xFFFF));
    slot->area = std::to_string(static_cast<int>(number));
    std::size_t at = eq != std::string::npos ? eq : dash;
    slot->sep = eq != std::string::npos ? '=' : '-';
    slot->target = para.substr(at + 1, kTargetMax);
    return 0;
}

PassResult OptionPass(Context& ctx, const std::vector<std::string>& args)
{
    Settings& s = ctx.set;
    for (const std::string& typed : args) {
        std::string up = typed;
        UpperAZ(up);
        if (up.empty() || !IsOptionPrefix(up[0])) {
            if (s.InfPath.empty()) {
                s.InfPath = typed;
            } else if (ctx.io.fout == stdout) {
                // Emptying the archive as a listing file would lose the
                // packet: it is passed over like a file that cannot be opened.
                if (IsTheArchive(typed, s.InfPath)) {
                    ctx.io.con.Print(stderr, "pktsift: %s is the packet's archive; it is not used as the listing file\n",
                                     typed.c_str());
                    continue;
                }
                ctx.io.listing.reset(plat::OpenHostFile(typed, "w"));
                if (ctx.io.listing) {
                    // A full listing writes every text of the packet: a large
                    // buffer saves a system call every 4 KB. (Without a buffer
                    // of its own, stdio would keep its 4 KB whatever the size.)
                    constexpr std::size_t kListingBuffer = 1 << 18;
                    ctx.io.listingBuffer.reset(new (std::nothrow) char[kListingBuffer]);
                    if (ctx.io.listingBuffer)
                        (void)std::setvbuf(ctx.io.listing.get(), ctx.io.listingBuffer.get(), _IOFBF,
                                           kListingBuffer);
                    ctx.io.fout = ctx.io.listing.get();
                }
            }
            continue;
        }
        const char letter = up.size() > 1 ? up[1] : '\0';
        const std::string rest = up.size() > 2 ? up.substr(2) : std::string();
        const std::string restTyped = typed.size() > 2 ? typed.substr(2) : std::string();
        switch (letter) {
        case 'A':
            if (rest == "RJ") {
                s.ARJ = 1;
            } else {
                AddMergeArea(ctx, rest);
            }
            break;
        case 'C':
            break;
        case 'D':
            if (!CopyText(s.DataPath, restTyped)) {
                Word(ctx, "NOMEM FOR DATAPATH");
                return PassResult::kStop;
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
                Word(ctx, "ERROR PARAMETER");
                return PassResult::kStop;
            }
            if (!CopyText(s.WorkPath, restTyped)) {
                s.WorkPath.clear();
                Word(ctx, "NOMEM FOR WORKPATH");
                return PassResult::kStop;
            }
            break;
        case 'X':
            s.Number = -1;
            break;
        default:
            Word(ctx, "ERROR PARAMETER");
            return PassResult::kStop;
        }
    }

    // The final clean-up empties the work directory: one that would hold the
    // user's own files is refused before anything is echoed or asked.
    if (!WorkDirIsSafe(s.WorkPath, s.InfPath)) {
        Word(ctx, "ERROR PARAMETER");
        return PassResult::kStop;
    }

    // A merge builds its target in the merge directory, packs all of it and
    // empties it: as the work directory it would take the packet's own files.
    if (!s.merge.req[0].area.empty() && SameDirectory(s.WorkPath, s.MergePath)) {
        Word(ctx, "ERROR PARAMETER");
        return PassResult::kStop;
    }

    // A merge target is a file name in the current directory and in the
    // merge directory; anything that would reach outside them is refused.
    for (const MergeRequest& r : s.merge.req)
        if (!r.area.empty() && !MergeTargetIsSafe(r.target)) {
            Word(ctx, "ERROR PARAMETER");
            return PassResult::kStop;
        }

    for (const MergeRequest& r : s.merge.req)
        if (!r.area.empty())
            ctx.io.con.Print(stderr, "%s -> %s\n", r.area.c_str(), r.target.c_str());

    if (s.Tagline && ctx.io.ftag)
        (void)std::fseek(ctx.io.ftag.get(), 0, SEEK_END);

    if (s.FINDSTR && s.FindString.empty()) {
        ctx.io.con.Print(stderr, "Input string to search:");
        ctx.io.con.FlushAll(ctx.io.fout);
        char line[kFindStringMax] = {}; // a line of at most 126 characters
        if (std::fgets(line, sizeof line, stdin) != nullptr) {
            std::string text(line);
            if (!text.empty() && text.back() == '\n')
                text.pop_back();
            if (!text.empty() && text.back() == '\r')
                text.pop_back();
            UpperAZ(text);
            s.FindString = text;
        }
    }
    return PassResult::kRun;
}

} // namespace pkt
