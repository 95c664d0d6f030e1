#include "packet/work_dirs.hpp"

#include "platform/canonical.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace pkt {

namespace {

std::string WithSeparator(const std::string& dir)
{
    return plat::EndsWithSeparator(dir) ? dir : dir + '\\';
}

bool IsMarked(const std::string& dir)
{
    return plat::IsRegularFile(WithSeparator(dir) + kWorkDirMark);
}

bool Mark(const std::string& dir)
{
    return plat::CreateNewFile(WithSeparator(dir) + kWorkDirMark,
                               "pktsift work directory: each run deletes its files\n");
}

} // namespace

bool IsMarkedWorkDir(const std::string& dir)
{
    return IsMarked(dir);
}

bool SameDirectory(const std::string& a, const std::string& b)
{
    if (plat::IsDirectory(a) && plat::IsDirectory(b))
        return plat::SameFile(a, b);
    auto norm = [](const std::string& p) {
        std::string abs = plat::AbsolutePath(p);
        while (abs.size() > 1 && abs.back() == '/')
            abs.pop_back();
        return abs;
    };
    return norm(a) == norm(b);
}

bool WorkDirIsSafe(const std::string& workPath, const std::string& archive)
{
    if (workPath.empty())
        return false;
    if (!plat::IsDirectory(workPath))
        return true; // not there yet: it will be a new directory
    if (plat::IsSameOrAbove(workPath, "."))
        return false;
    const std::string home = plat::HomeDir();
    if (!home.empty() && plat::SameFile(workPath, home))
        return false;
    if (!archive.empty()) {
        const std::string dir = plat::SplitPath(archive).dir;
        if (plat::IsSameOrAbove(workPath, dir.empty() ? std::string(".") : dir))
            return false;
    }
    return true;
}

std::string WorkDirRefusal(const std::string& dir, const Protected& keep)
{
    if (plat::IsSymlink(dir))
        return "is a symbolic link";
    if (!plat::IsDirectory(dir))
        return std::string();
    const std::vector<plat::FileId> held = plat::FileIdsIn(dir);
    for (const auto& [path, what] : keep) {
        plat::FileId id;
        if (path.empty() || !plat::GetFileId(path, id))
            continue;
        for (const plat::FileId& h : held)
            if (h == id)
                return "holds " + what;
    }
    if (!held.empty() && !IsMarked(dir))
        return "holds files that pktsift did not put there";
    return std::string();
}

bool PrepareWorkDir(std::string& dir)
{
    if (plat::EndsWithSeparator(dir))
        dir.pop_back();
    bool own = true;
    if (plat::MakeDir(dir)) {
        Mark(dir);
    } else if (plat::IsDirectory(dir) && !plat::IsSymlink(dir) && !IsMarked(dir) && Mark(dir) &&
               !plat::FindFiles(dir + "\\*.*").empty()) {
        // The mark goes first and the files are looked at after it: another
        // run that puts a file here (a tag-line file) then either finds the
        // mark and keeps out, or its file is seen here and the mark goes
        // again, so the directory is never taken for ours with a file in it
        // that is not.
        (void)plat::RemoveFile(WithSeparator(dir) + kWorkDirMark);
        own = false;
    }
    dir += '\\';
    return own;
}

void EmptyWorkDir(const std::string& dir)
{
    const std::string d = WithSeparator(dir);
    for (const std::string& name : plat::FindFiles(d + "*.*"))
        (void)plat::RemoveFile(d + name);
}

bool IsOwnWorkDir(const std::string& dir, const std::string& archive, const Protected& keep)
{
    return !dir.empty() && WorkDirIsSafe(dir, archive) && IsMarked(dir) &&
           WorkDirRefusal(dir, keep).empty();
}

void EmptyOwnWorkDir(const std::string& dir, const std::string& archive, const Protected& keep)
{
    if (IsOwnWorkDir(dir, archive, keep))
        EmptyWorkDir(dir);
}

} // namespace pkt
