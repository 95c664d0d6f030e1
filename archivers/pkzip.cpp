// PKZIP.EXE: adds files to a zip archive or deletes members from it.
//
//   PKZIP.EXE -a ARCHIVE DIR\PATTERN...   add the ordinary files that match
//   PKZIP.EXE -d ARCHIVE NAME...          delete the members that match
//
// Patterns are DOS wildcards, case ignored. An archive name without an
// extension that names no file gets ".ZIP" added.
//
// -a adds every ordinary file of DIR that matches (no directories, symlinks
// or names beginning with ".") under its base name, creating the archive when
// it is missing. A member of the same name, compared ignoring case, is
// replaced and takes the file's name; further members equal to it ignoring
// case are dropped, so one copy remains. A member whose size and CRC-32 equal
// the file's is left as it is stored (no recompression; only its name is
// changed when the case differs). New data is deflated and carries the file's
// modification time. The archive itself is never added to itself.
//
// -d deletes the members whose stored names match. No match is not an error:
// nothing changes. When every member is deleted the archive file is removed,
// since a zip archive without members is no archive.
//
// The archive is written as a new file beside the old one and renamed over it
// only when complete, so a failed run leaves the old archive byte for byte.
//
// Exit status: 0 done (also when nothing matched); 2 usage error; 3 a file or
// the archive could not be read or written (one line on stderr; the archive
// is unchanged).
#include <zip.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "archivers/common.hpp"
#include "archivers/zip_open.hpp"

namespace {

// zlib's own default: libzip would otherwise deflate at level 9, which costs
// several times as long for a few per cent, and a packet's .XTI and .FTI are
// repacked on every run.
constexpr zip_uint32_t kDeflateLevel = 6;


struct FileSum {
    zip_uint64_t size = 0;
    zip_uint32_t crc = 0;
};

bool SumFile(const std::string& path, FileSum& sum)
{
    plat::FilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f)
        return false;
    uLong crc = crc32(0L, Z_NULL, 0);
    unsigned char buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
        crc = crc32(crc, buf, static_cast<uInt>(n));
        sum.size += n;
    }
    if (std::ferror(f.get()))
        return false;
    sum.crc = static_cast<zip_uint32_t>(crc);
    return true;
}

// Adds or replaces one file; false after printing the reason.
bool AddFile(arc::Reporter& rep, zip_t* za, const std::string& path, const std::string& name)
{
    FileSum sum;
    plat::FileTime mtime;
    if (!SumFile(path, sum) || !plat::GetFileTime(path, mtime)) {
        rep.Say("cannot read %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    zip_int64_t found = -1;
    zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t k = 0; k < count; ++k) {
        zip_uint64_t i = static_cast<zip_uint64_t>(k);
        const char* member = zip_get_name(za, i, ZIP_FL_ENC_RAW);
        if (member == nullptr || !arc::EqualIgnoreCase(member, name))
            continue;
        if (found < 0)
            found = k;
        else
            (void)zip_delete(za, i);
    }
    if (found >= 0) {
        zip_uint64_t i = static_cast<zip_uint64_t>(found);
        bool sameName = std::strcmp(zip_get_name(za, i, ZIP_FL_ENC_RAW), name.c_str()) == 0;
        if (!sameName && zip_file_rename(za, i, name.c_str(), ZIP_FL_ENC_CP437) < 0) {
            rep.Say("cannot rename member to %s: %s", name.c_str(), zip_strerror(za));
            return false;
        }
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, i, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
            (st.valid & ZIP_STAT_CRC) && st.size == sum.size && st.crc == sum.crc)
            return true; // unchanged: libzip copies the stored bytes as they are
    }
    zip_source_t* src = zip_source_file(za, path.c_str(), 0, 0);
    if (src == nullptr) {
        rep.Say("cannot read %s: %s", path.c_str(), zip_strerror(za));
        return false;
    }
    zip_int64_t idx = found;
    if (found >= 0) {
        if (zip_file_replace(za, static_cast<zip_uint64_t>(found), src, 0) < 0)
            idx = -1;
    } else {
        idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_CP437);
    }
    if (idx < 0) {
        zip_source_free(src);
        rep.Say("cannot add %s: %s", path.c_str(), zip_strerror(za));
        return false;
    }
    zip_uint64_t i = static_cast<zip_uint64_t>(idx);
    // libzip drops the level when a replaced member asks for its old method
    // again (deflate) and then deflates at 9; the default method is deflate
    // too and keeps the level.
    zip_int32_t method = found >= 0 ? ZIP_CM_DEFAULT : ZIP_CM_DEFLATE;
    if (zip_set_file_compression(za, i, method, kDeflateLevel) < 0 ||
        zip_file_set_mtime(za, i, static_cast<time_t>(mtime.sec), 0) < 0) {
        rep.Say("cannot add %s: %s", path.c_str(), zip_strerror(za));
        return false;
    }
    return true;
}

int Add(arc::Reporter& rep, zip_t* za, const std::string& archive,
        const std::vector<std::string>& patterns)
{
    for (const std::string& pattern : patterns) {
        std::string dir = plat::HostPath(plat::SplitPath(pattern).dir);
        for (const std::string& name : plat::FindFiles(pattern)) {
            std::string path = dir + name;
            if (plat::SameFile(path, archive))
                continue;
            if (!AddFile(rep, za, path, name))
                return arc::kFailed;
        }
    }
    return arc::kOk;
}

int Delete(zip_t* za, const std::vector<std::string>& patterns)
{
    zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t k = 0; k < count; ++k) {
        zip_uint64_t i = static_cast<zip_uint64_t>(k);
        const char* member = zip_get_name(za, i, ZIP_FL_ENC_RAW);
        if (member != nullptr && arc::MatchesAny(patterns, member))
            (void)zip_delete(za, i);
    }
    return arc::kOk;
}

} // namespace

int main(int argc, char** argv)
{
    arc::Reporter rep("PKZIP.EXE");
    if (argc < 4 || (!arc::EqualIgnoreCase(argv[1], "-a") && !arc::EqualIgnoreCase(argv[1], "-d"))) {
        rep.Say("usage: PKZIP.EXE -a ARCHIVE DIR\\PATTERN... | -d ARCHIVE NAME...");
        return arc::kUsage;
    }
    bool add = arc::EqualIgnoreCase(argv[1], "-a");
    std::string archive = arc::ArchiveName(argv[2], ".ZIP");
    std::vector<std::string> patterns(argv + 3, argv + argc);

    zip_t* za = arc::OpenZip(rep, archive, add ? ZIP_CREATE : 0);
    if (za == nullptr)
        return arc::kFailed;
    int status = add ? Add(rep, za, archive, patterns) : Delete(za, patterns);
    if (status != arc::kOk) {
        zip_discard(za);
        return status;
    }
    // zip_close writes a temporary file beside the archive and renames it
    // over the archive; on failure the old one is untouched.
    if (zip_close(za) < 0) {
        rep.Say("cannot write %s: %s", archive.c_str(), zip_strerror(za));
        zip_discard(za);
        return arc::kFailed;
    }
    return arc::kOk;
}
