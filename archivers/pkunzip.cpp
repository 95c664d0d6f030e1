// PKUNZIP.EXE: extracts the members of a zip archive into one directory.
//
//   PKUNZIP.EXE [-o] ARCHIVE [PATTERN...] [DIR\]
//
// Every member whose name (its last part) matches a pattern (DOS wildcards,
// case ignored; default "*.*") is written into DIR flat: stored folders are
// dropped, and a file already there, also one whose name differs only in
// case, is overwritten ("-o" is accepted and is always in effect). An archive
// name without an extension that names no file gets ".ZIP" added.
//
// A member is left out, with one warning line on stderr, when its name is
// absolute or has no last part ("", ".", ".."), or when it is a symlink or
// another special file. Folder entries are dropped silently. Each member is
// written to a new file in DIR, created exclusively, and then renamed over
// its target, so no write ever follows a symlink out of DIR.
//
// Exit status: 0 all done (also when no member matched); 1 done, but some
// members were left out; 2 usage error; 3 the archive could not be read or a
// member could not be written (one line on stderr; the extraction stops).
#include <zip.h>

#include <cerrno>
#include <cstring>

#include "archivers/common.hpp"
#include "archivers/zip_open.hpp"

namespace {

constexpr unsigned kTypeMask = 0170000;
constexpr unsigned kTypeRegular = 0100000;
constexpr unsigned kTypeDir = 0040000;
constexpr unsigned kTypeLink = 0120000;

enum class Kind { kFile, kFolder, kLink, kSpecial };

Kind MemberKind(zip_t* za, zip_uint64_t i, std::string_view name)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(za, i, 0, &opsys, &attr) == 0 &&
        opsys == ZIP_OPSYS_UNIX) {
        unsigned type = (attr >> 16) & kTypeMask;
        if (type == kTypeLink)
            return Kind::kLink;
        if (type == kTypeDir)
            return Kind::kFolder;
        if (type != 0 && type != kTypeRegular)
            return Kind::kSpecial;
    }
    if (arc::EndsWithSeparator(name))
        return Kind::kFolder;
    return Kind::kFile;
}

// Writes member i to a new file in dir and renames it over `target`.
bool Extract(arc::Reporter& rep, zip_t* za, zip_uint64_t i, std::string_view stored,
             const std::string& dir, const std::string& target)
{
    zip_file_t* zf = zip_fopen_index(za, i, 0);
    if (zf == nullptr) {
        rep.Say("cannot read member %.*s: %s", static_cast<int>(stored.size()), stored.data(),
                zip_strerror(za));
        return false;
    }
    std::string temp;
    plat::FilePtr out(plat::CreateTempIn(dir, temp));
    if (!out) {
        rep.Say("cannot write in %s: %s", dir.c_str(), std::strerror(errno));
        (void)zip_fclose(zf);
        return false;
    }
    char buf[1 << 16];
    zip_int64_t n;
    bool ok = true;
    while ((n = zip_fread(zf, buf, sizeof buf)) > 0)
        if (std::fwrite(buf, 1, static_cast<std::size_t>(n), out.get()) !=
            static_cast<std::size_t>(n)) {
            ok = false;
            break;
        }
    if (n < 0) {
        rep.Say("cannot read member %.*s: %s", static_cast<int>(stored.size()), stored.data(),
                zip_file_strerror(zf));
        ok = false;
    } else if (!ok || std::fclose(out.release()) != 0) {
        rep.Say("cannot write %s: %s", target.c_str(), std::strerror(errno));
        ok = false;
    }
    (void)zip_fclose(zf);
    out.reset();
    if (ok && !plat::RenameFile(temp, target)) {
        rep.Say("cannot write %s: %s", target.c_str(), std::strerror(errno));
        ok = false;
    }
    if (!ok)
        (void)plat::RemoveFile(temp);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    arc::Reporter rep("PKUNZIP.EXE");
    int a = 1;
    for (; a < argc && argv[a][0] == '-'; ++a)
        if (!arc::EqualIgnoreCase(argv[a], "-o")) {
            rep.Say("unknown option %s", argv[a]);
            return arc::kUsage;
        }
    if (a >= argc) {
        rep.Say("usage: PKUNZIP.EXE [-o] ARCHIVE [PATTERN...] [DIR\\]");
        return arc::kUsage;
    }
    std::string archive = arc::ArchiveName(argv[a++], ".ZIP");
    std::vector<std::string> patterns;
    std::string dir;
    arc::SplitExtractArgs(std::vector<std::string>(argv + a, argv + argc), patterns, dir);
    if (!plat::IsDirectory(dir)) {
        rep.Say("%s is not a directory", dir.c_str());
        return arc::kFailed;
    }

    zip_t* za = arc::OpenZip(rep, archive, ZIP_RDONLY);
    if (za == nullptr)
        return arc::kFailed;
    int status = arc::kOk;
    zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t k = 0; k < count; ++k) {
        zip_uint64_t i = static_cast<zip_uint64_t>(k);
        const char* raw = zip_get_name(za, i, ZIP_FL_ENC_RAW);
        if (raw == nullptr)
            continue;
        std::string_view stored = raw;
        Kind kind = MemberKind(za, i, stored);
        if (kind == Kind::kFolder)
            continue;
        std::string base;
        const char* why = nullptr;
        if (!arc::MemberBaseName(stored, base, why) || kind != Kind::kFile) {
            if (why == nullptr)
                why = kind == Kind::kLink ? "symlink" : "special file";
            if (base.empty() || arc::MatchesAny(patterns, base)) {
                rep.Say("skipped %s: %s", raw, why);
                status = arc::kSkipped;
            }
            continue;
        }
        if (!arc::MatchesAny(patterns, base))
            continue;
        if (!Extract(rep, za, i, stored, dir, plat::ResolvePath(dir + base))) {
            zip_discard(za);
            return arc::kFailed;
        }
    }
    zip_discard(za);
    return status;
}
