/*
 * Turns command-line words into archive names, patterns and target directories, picks the names
 * that members are written under, and gives archive scans bounds-checked reads. Most helpers
 * report through their return value; ExtractDirIsSafe also prints its reason. DirIndex keeps
 * state: Load comes before Resolve, and Resolve adds names that later calls then meet.
 */
#include "archivers/common.hpp"

#include "platform/text.hpp"

#include <cstdarg>
#include <cstring>

#include "platform/canonical.hpp"
#include "platform/fileio.hpp"
#include "platform/files.hpp"
#include "platform/own_dir.hpp"
#include "platform/paths.hpp"

namespace arc {

void Reporter::Say(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const std::string text = plat::FormatV(fmt, ap);
    va_end(ap);
    if (said_ != nullptr) {
        *said_ += std::string(program_) + ": " + text + "\n";
        return;
    }
    // The finished text goes in as an argument, not as the format, so a percent sign in a file
    // name is not read as a directive.
    con_.Print(stderr, "%s: %s\n", program_, text.c_str());
    con_.FlushAll();
}

bool MatchesAny(const std::vector<std::string>& patterns, std::string_view name)
{
    for (const std::string& p : patterns)
        if (plat::WildcardMatch(p, name))
            return true;
    return false;
}

std::string ArchiveName(std::string_view typed, const char* ext)
{
    std::string name(typed);
    plat::PathParts parts = plat::SplitPath(typed);
    // `ext` must bring its own dot: "backup" with ".arj" gives "backup.arj", unless a file
    // "backup" exists.
    if (parts.ext.empty() && !parts.name.empty() && !plat::FileExists(typed))
        name += ext;
    // A new archive renamed over a link would take the link's place and
    // leave the packet it names as it was.
    if (plat::IsSymlink(name)) {
        std::string real = plat::CanonicalPath(name);
        if (!real.empty())
            return real;
    }
    return name;
}

std::string DirArg(std::string_view typed)
{
    std::string dir = plat::HostPath(typed);
    if (dir.empty())
        return "./";
    if (dir.back() != '/')
        dir += '/';
    return dir;
}

void SplitExtractArgs(const std::vector<std::string>& rest, std::vector<std::string>& patterns,
                      std::string& dir)
{
    patterns = rest;
    dir = "./";
    if (!patterns.empty()) {
        // A reference into `patterns`, so `dir` has to be taken from it before pop_back destroys
        // it. A lone "out/" leaves no pattern, and "*.*" is added below.
        const std::string& last = patterns.back();
        if (EndsWithSeparator(last) || plat::IsDirectory(last)) {
            dir = DirArg(last);
            patterns.pop_back();
        }
    }
    if (patterns.empty())
        patterns.push_back("*.*");
}

bool ExtractDirIsSafe(Reporter& rep, const std::string& dir)
{
    if (dir == "./")
        return true;
    const std::string why = plat::DirRefusal(dir);
    if (why.empty())
        return true;
    rep.Say("%s %s; nothing extracted", dir.c_str(), why.c_str());
    return false;
}

bool MemberBaseName(std::string_view stored, std::string& base, const char*& why)
{
    // A drive prefix is refused even without a separator after it, as in "C:a.txt".
    bool drive = stored.size() >= 2 && stored[1] == ':' && plat::IsLetterAZ(stored[0]);
    if ((!stored.empty() && IsSeparator(stored[0])) || drive) {
        why = "absolute name";
        return false;
    }
    std::size_t cut = 0;
    for (std::size_t i = 0; i < stored.size(); ++i)
        if (IsSeparator(stored[i]))
            cut = i + 1;
    // "docs/a.txt" gives "a.txt"; "docs/" leaves nothing after the cut and is refused below.
    base = std::string(stored.substr(cut));
    if (base.empty() || base == "." || base == "..") {
        why = "no file name";
        return false;
    }
    return true;
}

std::string FoldName(std::string_view name)
{
    std::string folded(name);
    for (char& c : folded)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return folded;
}

bool DirIndex::Load(const std::string& dir)
{
    std::vector<std::string> names;
    if (!plat::ListDirectory(dir, names))
        return false;
    // The key is computed before insert moves the name away.
    for (std::string& n : names)
        byFold_[FoldName(n)].insert(std::move(n));
    return true;
}

std::string DirIndex::Resolve(const std::string& name)
{
    // An unseen key creates an empty set here. If "a" is resolved first and recorded, a later "A"
    // gives "a" too.
    std::set<std::string>& same = byFold_[FoldName(name)];
    if (same.empty() || same.count(name) != 0) {
        same.insert(name);
        return name;
    }
    return *same.begin();
}

bool MemoryReader::Read(std::uint64_t at, void* out, std::size_t n) const
{
    // Testing `at` first keeps the subtraction from wrapping: size 10, `at` 8 and n 3 leave 2
    // bytes, so the read fails.
    if (at > size || size - at < n)
        return false;
    if (n > 0)
        std::memcpy(out, data + at, n);
    return true;
}

bool FdReader::Read(std::uint64_t at, void* out, std::size_t n) const
{
    // A short read counts as a failure, for instance when the file shrank after its size was
    // taken.
    return at <= size && size - at >= n &&
           plat::ReadAtFd(fd, static_cast<std::int64_t>(at), out, n) ==
               static_cast<std::int64_t>(n);
}

} // namespace arc
