#include "packet/work_dirs.hpp"

#include "platform/canonical.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace pkt {

namespace {

// The mark's first line; a mark of an earlier version is this line alone,
// and lists no files.
constexpr char kMarkTitle[] = "pktsift work directory: each run deletes its files\n";
// A line of the mark that says an unpack into the directory was started and
// has not been seen to end: the files there are that run's.
constexpr char kUnpacking[] = "* unpacking";
constexpr std::size_t kMarkMax = std::size_t{16} << 20;

std::string WithSeparator(const std::string& dir)
{
    return plat::EndsWithSeparator(dir) ? dir : dir + '\\';
}

// A name on a line of its own: a backslash and a line end are escaped.
std::string Escaped(const std::string& name)
{
    std::string out;
    for (char c : name) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string Unescaped(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            ++i;
            out += text[i] == 'n' ? '\n' : text[i];
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

bool IsMarkedWorkDir(const std::string& dir)
{
    return plat::IsRegularFile(WithSeparator(dir) + kWorkDirMark);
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
    const std::string own = plat::DirRefusal(dir);
    if (!own.empty() || !plat::IsDirectory(dir))
        return own;
    WorkDir w;
    std::string why;
    if (!w.dir_.Open(dir, why))
        return why; // "" when it cannot be read: the unpack fails then
    const std::string held = w.Holding(keep);
    if (!held.empty())
        return "holds " + held;
    // Which files a marked directory may hold is told once the run holds
    // the directory's lock (see Foreign): other runs change both meanwhile.
    if (!w.ReadMark().present && !w.dir_.Find("*.*").empty())
        return "holds files that pktsift did not put there";
    return std::string();
}

bool WorkDir::Foreign() const
{
    if (!dir_ || private_)
        return false;
    // The files are listed before the mark is read: a run adds a file to
    // the mark before it makes it, and removes it from the mark after it
    // removed it, so a file of a run is always in the mark read after.
    const std::vector<std::string> names = dir_.Find("*.*");
    const Mark m = ReadMark();
    if (m.unpacking)
        return false;
    for (const std::string& name : names)
        if (m.files.count(name) == 0)
            return true;
    return false;
}

WorkDir::Mark WorkDir::ReadMark() const
{
    Mark m;
    std::string text;
    if (!dir_ || !dir_.ReadSmall(kWorkDirMark, text, kMarkMax))
        return m;
    m.present = true;
    std::size_t at = text.find('\n');
    at = at == std::string::npos ? text.size() : at + 1; // the title
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line(text.data() + at, end - at);
        if (line == kUnpacking)
            m.unpacking = true;
        else if (line.size() > 2 && line.substr(0, 2) == "+ ")
            m.files.insert(Unescaped(line.substr(2)));
        at = end + 1;
    }
    return m;
}

bool WorkDir::WriteMark(const Mark& m) const
{
    std::string text = kMarkTitle;
    if (m.unpacking)
        text += std::string(kUnpacking) + "\n";
    for (const std::string& name : m.files)
        text += "+ " + Escaped(name) + "\n";
    return dir_.WriteWhole(kWorkDirMark, text);
}

std::string WorkDir::Holding(const Protected& keep) const
{
    std::vector<plat::FileId> held;
    for (const std::string& name : dir_.Find("*.*")) {
        plat::FileId id;
        if (dir_.IdOf(name, id))
            held.push_back(id);
    }
    for (const auto& [path, what] : keep) {
        plat::FileId id;
        if (path.empty() || !plat::GetFileId(path, id))
            continue;
        for (const plat::FileId& h : held)
            if (h == id)
                return what;
    }
    return std::string();
}

bool WorkDir::Prepare(std::string& dir, std::string& why)
{
    why.clear();
    private_ = false;
    if (plat::EndsWithSeparator(dir))
        dir.pop_back();
    const bool made = plat::MakeOwnDir(dir);
    if (!dir_.Open(dir, why)) {
        // Not there and not made: the failed unpack says so later.
        dir += '\\';
        return why.empty();
    }
    Mark m = ReadMark();
    if (!m.present) {
        // The mark goes first and the files are looked at after it: another
        // run that puts a file here (a tag-line file) then either finds the
        // mark and keeps out, or its file is seen here and the mark goes
        // again, so the directory is never taken for ours with a file in it
        // that is not.
        (void)WriteMark(m);
        if (!made && !dir_.Find("*.*").empty()) {
            (void)dir_.Remove(kWorkDirMark);
            why = "holds files that pktsift did not put there";
        }
    }
    dir += '\\';
    if (!why.empty())
        dir_.Close();
    return why.empty();
}

bool WorkDir::OpenPrivate(const std::string& dir, std::string& why)
{
    private_ = true;
    return dir_.Open(dir, why);
}

void WorkDir::UnpackStarts()
{
    if (!dir_ || private_)
        return;
    Mark m = ReadMark();
    if (!m.present || m.unpacking)
        return;
    m.unpacking = true;
    (void)WriteMark(m);
}

void WorkDir::UnpackEnded()
{
    if (!dir_ || private_)
        return;
    Mark m = ReadMark();
    if (!m.present)
        return;
    m.unpacking = false;
    m.files.clear();
    for (std::string& name : dir_.Find("*.*"))
        m.files.insert(std::move(name));
    (void)WriteMark(m);
}

void WorkDir::Adds(const std::string& name)
{
    if (!dir_ || private_)
        return;
    Mark m = ReadMark();
    if (!m.present || m.unpacking || !m.files.insert(name).second)
        return;
    (void)WriteMark(m);
}

bool WorkDir::MayEmpty(const Protected& keep) const
{
    return dir_ && (private_ || ReadMark().present) && Holding(keep).empty();
}

void WorkDir::Empty(const Protected& keep)
{
    if (!MayEmpty(keep))
        return;
    if (private_) {
        for (const std::string& name : dir_.Find("*.*"))
            (void)dir_.Remove(name);
        return;
    }
    Mark m = ReadMark();
    if (m.unpacking)
        for (std::string& name : dir_.Find("*.*"))
            m.files.insert(std::move(name));
    if (m.files.empty() && !m.unpacking)
        return;
    for (const std::string& name : m.files)
        (void)dir_.Remove(name);
    (void)WriteMark(Mark{});
}

} // namespace pkt
