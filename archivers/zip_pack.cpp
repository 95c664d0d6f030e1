// The work of PKZIP.EXE (pkzip.cpp describes it), as a library function
// that the program and pktsift share.
#include <isa-l/crc.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "archivers/archive_source.hpp"
#include "archivers/common.hpp"
#include "archivers/parallel_deflate.hpp"
#include "archivers/zip_commands.hpp"
#include "archivers/zip_open.hpp"
#include "platform/fileio.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/signals.hpp"
#include "platform/workers.hpp"

namespace {

// The first new member of at most this size starts deflating as soon as the
// archive is certain to be written anew: only one, since each early member
// holds a deflater and blocks on every core beside the first replaced
// member's.
constexpr zip_uint64_t kEarlySmall = zip_uint64_t{1} << 20;

// The members by folded name, each list in archive order.
using MemberIndex = std::unordered_map<std::string, std::vector<zip_uint64_t>>;

MemberIndex IndexMembers(zip_t* za)
{
    MemberIndex index;
    zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t k = 0; k < count; ++k) {
        zip_uint64_t i = static_cast<zip_uint64_t>(k);
        const char* member = zip_get_name(za, i, ZIP_FL_ENC_RAW);
        if (member != nullptr)
            index[arc::FoldName(member)].push_back(i);
    }
    return index;
}

// The CRC-32 of bytes [from, to) of the file, or of all from `from` on
// where it ends before `to`; the bytes read, -1 on a read error.
std::int64_t RangeCrc(int fd, std::int64_t from, std::int64_t to, std::uint32_t& crc)
{
    constexpr std::size_t kChunk = 1 << 20;
    std::unique_ptr<unsigned char[]> buf(new unsigned char[kChunk]);
    crc = 0;
    for (std::int64_t at = from; at < to;) {
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(to - at, static_cast<std::int64_t>(kChunk)));
        const std::int64_t n = plat::ReadAtFd(fd, at, buf.get(), want);
        if (n < 0)
            return -1;
        if (n == 0)
            return at - from;
        crc = crc32_gzip_refl(crc, buf.get(), static_cast<std::uint64_t>(n));
        at += n;
    }
    return to - from;
}

bool FileCrc(int fd, std::uint32_t& crc)
{
    return RangeCrc(fd, 0, INT64_MAX, crc) >= 0;
}

// FileCrc of a file of `size` bytes read in parts side by side, for an
// archive that is written anew anyway, where a large file's CRC holds up the
// deflate of that file when it changed. A file that turns out not to be
// `size` bytes long is read again whole, as FileCrc reads it.
bool FileCrcInParts(int fd, std::int64_t size, std::uint32_t& crc)
{
    constexpr std::int64_t kSmallestPart = std::int64_t{4} << 20;
    constexpr unsigned kMostParts = 4; // a read buffer each
    const auto wanted = static_cast<unsigned>(
        std::min<std::int64_t>(kMostParts, std::max<std::int64_t>(1, size / kSmallestPart)));
    const unsigned helpers = wanted > 1 ? plat::WorkerCount(wanted - 1, wanted - 1) : 0;
    const unsigned parts = helpers + 1;
    if (parts > 1) {
        std::vector<std::uint32_t> crcs(parts);
        std::vector<char> read(parts, 0);
        const auto edge = [&](unsigned p) { return p == parts ? size : size / parts * p; };
        const auto part = [&](unsigned p) {
            read[p] = RangeCrc(fd, edge(p), edge(p + 1), crcs[p]) == edge(p + 1) - edge(p);
        };
        plat::WorkerThreads workers;
        const unsigned started = workers.Start(helpers, [&](unsigned i) { part(i + 1); });
        part(0);
        for (unsigned p = started + 1; p < parts; ++p)
            part(p);
        workers.Join();
        char past = 0;
        const bool whole = std::all_of(read.begin(), read.end(), [](char r) { return r != 0; }) &&
                           plat::ReadAtFd(fd, size, &past, 1) == 0;
        if (whole) {
            crc = crcs[0];
            for (unsigned p = 1; p < parts; ++p)
                crc = static_cast<std::uint32_t>(
                    crc32_combine64(crc, crcs[p], static_cast<z_off64_t>(edge(p + 1) - edge(p))));
            return true;
        }
    }
    return FileCrc(fd, crc);
}

// A file as long as its member: whether it changed is known only from its
// CRC-32.
struct SameSize {
    std::string path, name;
    zip_uint64_t index;
    std::uint32_t crc; // the member's
    std::int64_t size;
    // The file has the time the unpack gave it (the member's): nothing
    // wrote it since, so an equal CRC-32 means equal bytes. Otherwise the
    // CRC-32 alone does not decide, since the bytes can be chosen to keep it.
    bool asUnpacked;
};

struct Adding {
    zip_t* za = nullptr;
    arc::ArchiveFile* file = nullptr;
    MemberIndex index;
    bool changed = false; // the archive will differ
    // The lowest index of an old member that changes: the members before it
    // are kept as they are stored.
    zip_uint64_t firstChange = 0;
    std::vector<SameSize> pending;
    std::unordered_set<zip_uint64_t> pendingIndex; // the members of `pending`
    // The deflating sources of replaced and new members, by index.
    std::unordered_map<zip_uint64_t, arc::DeflateJob*> jobs;
    // New members small enough to be deflated while the archive's start is
    // copied (a packet's new status records).
    std::vector<zip_uint64_t> small;
    bool smallHere = false; // ZipCommand's `smallHere`

    void Changed(zip_uint64_t i)
    {
        changed = true;
        firstChange = std::min(firstChange, i);
    }
};

// Stores the file anew under `name`, replacing member `found` (-1: a new
// member); false after printing the reason.
bool StoreFile(arc::Reporter& rep, Adding& a, const std::string& path, const std::string& name,
               zip_int64_t found)
{
    zip_error_t ze;
    zip_error_init(&ze);
    arc::DeflateJob* job = nullptr;
    zip_source_t* src = arc::ParallelDeflateSource(path, 0, &ze, &job, a.smallHere);
    if (src == nullptr) {
        rep.Say("cannot read %s: %s", path.c_str(), zip_error_strerror(&ze));
        zip_error_fini(&ze);
        return false;
    }
    zip_error_fini(&ze);
    // The source stats the file once, for libzip too.
    zip_stat_t st;
    zip_stat_init(&st);
    (void)zip_source_stat(src, &st);
    zip_int64_t idx = found;
    if (found >= 0) {
        if (zip_file_replace(a.za, static_cast<zip_uint64_t>(found), src, 0) < 0)
            idx = -1;
    } else {
        idx = zip_file_add(a.za, name.c_str(), src, ZIP_FL_ENC_CP437);
    }
    if (idx < 0) {
        zip_source_free(src);
        rep.Say("cannot add %s: %s", path.c_str(), zip_strerror(a.za));
        return false;
    }
    zip_uint64_t i = static_cast<zip_uint64_t>(idx);
    if (found >= 0) {
        a.Changed(i);
        a.jobs[i] = job; // libzip freed the source it replaced, if any
    } else {
        a.changed = true;
        a.index[arc::FoldName(name)].push_back(i);
        a.jobs[i] = job;
        if (st.size <= kEarlySmall)
            a.small.push_back(i);
    }
    // The source's data is deflated already; the default method takes the
    // method it reports, where asking for deflate again would make libzip
    // deflate it once more when the old member was stored.
    if (zip_set_file_compression(a.za, i, ZIP_CM_DEFAULT, 0) < 0 ||
        zip_file_set_mtime(a.za, i, st.mtime, 0) < 0) {
        rep.Say("cannot add %s: %s", path.c_str(), zip_strerror(a.za));
        return false;
    }
    return true;
}

// Whether the file holds exactly the member's bytes; -1 when the file
// cannot be read (errno set). A member that cannot be read counts as
// different: the file is then stored anew.
int SameAsMember(zip_t* za, zip_uint64_t index, int fd)
{
    constexpr std::size_t kChunk = 1 << 20;
    std::unique_ptr<char[]> mine(new char[kChunk]), theirs(new char[kChunk]);
    zip_file_t* zf = zip_fopen_index(za, index, ZIP_FL_UNCHANGED);
    if (zf == nullptr)
        return 0;
    int same = 1;
    for (std::int64_t at = 0;;) {
        const std::int64_t n = plat::ReadAtFd(fd, at, mine.get(), kChunk);
        if (n < 0) {
            same = -1;
            break;
        }
        const zip_int64_t m = zip_fread(zf, theirs.get(), static_cast<zip_uint64_t>(n));
        if (m != n || std::memcmp(mine.get(), theirs.get(), static_cast<std::size_t>(n)) != 0) {
            same = 0;
            break;
        }
        if (n == 0)
            break;
        at += n;
    }
    const int e = errno;
    if (zip_fclose(zf) != 0 && same == 1)
        same = 0; // the member's own CRC check failed
    errno = e;
    return same;
}

// Reads the file's CRC-32 and stores it anew when it differs from its
// member's, or when the file was written after the unpack and its bytes
// differ; false after printing the reason.
bool Settle(arc::Reporter& rep, Adding& a, const SameSize& f)
{
    plat::Fd fd = plat::OpenReadFd(f.path);
    std::uint32_t crc = 0;
    if (!fd || !(a.changed ? FileCrcInParts(fd.Get(), f.size, crc) : FileCrc(fd.Get(), crc))) {
        rep.Say("cannot read %s: %s", f.path.c_str(), std::strerror(errno));
        return false;
    }
    if (crc == f.crc && !f.asUnpacked) {
        const int same = SameAsMember(a.za, f.index, fd.Get());
        if (same < 0) {
            rep.Say("cannot read %s: %s", f.path.c_str(), std::strerror(errno));
            return false;
        }
        if (same == 0)
            crc = ~f.crc;
    }
    if (crc == f.crc)
        return true; // unchanged: libzip copies the stored bytes as they are
    return StoreFile(rep, a, f.path, f.name, static_cast<zip_int64_t>(f.index));
}

// Adds or replaces one file; false after printing the reason. A file as
// long as its member waits in `a.pending` for its CRC.
bool AddFile(arc::Reporter& rep, Adding& a, const std::string& path, const std::string& name)
{
    plat::FdInfo info;
    {
        plat::Fd fd = plat::OpenReadFd(path);
        if (!fd || !plat::StatFd(fd.Get(), info)) {
            rep.Say("cannot read %s: %s", path.c_str(), std::strerror(errno));
            return false;
        }
    }
    std::vector<zip_uint64_t>& same = a.index[arc::FoldName(name)];
    for (std::size_t k = 1; k < same.size(); ++k) {
        (void)zip_delete(a.za, same[k]);
        a.Changed(same[k]);
        a.jobs.erase(same[k]);
    }
    if (same.size() > 1)
        same.erase(same.begin() + 1, same.end());
    if (same.empty())
        return StoreFile(rep, a, path, name, -1);
    zip_uint64_t i = same[0];
    // A second file of this name (from another folder) comes after the
    // first one is settled, as if they were added one after the other.
    if (a.pendingIndex.erase(i) != 0) {
        auto at = std::find_if(a.pending.begin(), a.pending.end(),
                               [i](const SameSize& f) { return f.index == i; });
        SameSize f = *at;
        a.pending.erase(at);
        if (!Settle(rep, a, f))
            return false;
    }
    bool sameName = std::strcmp(zip_get_name(a.za, i, ZIP_FL_ENC_RAW), name.c_str()) == 0;
    if (!sameName) {
        if (zip_file_rename(a.za, i, name.c_str(), ZIP_FL_ENC_CP437) < 0) {
            rep.Say("cannot rename member to %s: %s", name.c_str(), zip_strerror(a.za));
            return false;
        }
        a.Changed(i);
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(a.za, i, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
        (st.valid & ZIP_STAT_CRC) && st.size == static_cast<zip_uint64_t>(info.size)) {
        const bool asUnpacked = (st.valid & ZIP_STAT_MTIME) && info.mtimeNsec == 0 &&
                                info.mtimeSec == static_cast<std::int64_t>(st.mtime);
        a.pending.push_back(SameSize{path, name, i, st.crc, info.size, asUnpacked});
        a.pendingIndex.insert(i);
        return true;
    }
    return StoreFile(rep, a, path, name, static_cast<zip_int64_t>(i));
}

// The stored length of the members before the first that changes: where
// the new archive's first change begins, less the members' headers.
std::int64_t KeptBytesGuess(const Adding& a)
{
    std::int64_t bytes = 0;
    for (zip_uint64_t i = 0; i < a.firstChange; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(a.za, i, ZIP_FL_UNCHANGED, &st) != 0 || !(st.valid & ZIP_STAT_COMP_SIZE))
            break;
        bytes += static_cast<std::int64_t>(st.comp_size);
    }
    return bytes;
}

int Add(arc::Reporter& rep, zip_t* za, arc::ArchiveFile* file, const std::string& archive,
        const std::vector<std::string>& patterns, bool smallHere, bool& changed)
{
    Adding a;
    a.smallHere = smallHere;
    a.za = za;
    a.file = file;
    a.index = IndexMembers(za);
    zip_int64_t count = zip_get_num_entries(za, 0);
    a.firstChange = count > 0 ? static_cast<zip_uint64_t>(count) : 0;
    for (const std::string& pattern : patterns) {
        std::string dir = plat::HostPath(plat::SplitPath(pattern).dir);
        for (const std::string& name : plat::FindFiles(pattern)) {
            std::string path = dir + name;
            if (plat::SameFile(path, archive))
                continue;
            if (!AddFile(rep, a, path, name))
                return arc::kFailed;
        }
    }
    // The CRCs are read smallest file first. When the archive is certain to
    // be written anew before the largest is read, its unchanged start is
    // copied meanwhile (on the guess that the largest file is unchanged too,
    // as the packet's texts and mostly its headers are), and the member
    // libzip writes first, when it is a replaced one, starts deflating on the
    // other cores. When the largest changed after all (the headers of a
    // numbering), the copy stops where its member begins, and that member
    // starts deflating.
    std::stable_sort(a.pending.begin(), a.pending.end(),
                     [](const SameSize& x, const SameSize& y) { return x.size < y.size; });
    const auto startFirst = [&a] {
        auto first = a.jobs.find(a.firstChange);
        if (first != a.jobs.end())
            arc::StartDeflating(first->second);
        // A member libzip writes last (a packet's new status records),
        // deflated meanwhile instead of after everything before it.
        for (zip_uint64_t i : a.small) {
            if (auto job = a.jobs.find(i); job != a.jobs.end()) {
                arc::StartDeflating(job->second);
                break;
            }
        }
    };
    bool prefilling = false;
    for (std::size_t k = 0; k < a.pending.size(); ++k) {
        if (k + 1 == a.pending.size() && a.changed) {
            arc::PrefillNewArchive(a.file, KeptBytesGuess(a));
            prefilling = true;
            startFirst();
        }
        const zip_uint64_t first = a.firstChange;
        if (!Settle(rep, a, a.pending[k]))
            return arc::kFailed;
        if (prefilling && a.firstChange < first) {
            arc::LimitPrefill(a.file, KeptBytesGuess(a));
            startFirst();
        }
    }
    changed = a.changed;
    return arc::kOk;
}

int Delete(zip_t* za, const std::vector<std::string>& patterns, bool& changed)
{
    zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t k = 0; k < count; ++k) {
        zip_uint64_t i = static_cast<zip_uint64_t>(k);
        const char* member = zip_get_name(za, i, ZIP_FL_ENC_RAW);
        if (member != nullptr && arc::MatchesAny(patterns, member)) {
            (void)zip_delete(za, i);
            changed = true;
        }
    }
    return arc::kOk;
}

} // namespace

namespace arc {

int ZipCommand(Reporter& rep, const std::vector<std::string>& args, bool smallHere)
{
    if (args.size() < 3 || (!EqualIgnoreCase(args[0], "-a") && !EqualIgnoreCase(args[0], "-d"))) {
        rep.Say("usage: PKZIP.EXE -a ARCHIVE DIR\\PATTERN... | -d ARCHIVE NAME...");
        return kUsage;
    }
    bool add = EqualIgnoreCase(args[0], "-a");
    std::string archive = ArchiveName(args[1], ".ZIP");
    std::vector<std::string> patterns(args.begin() + 2, args.end());

    ArchiveFile* file = nullptr;
    bool changedBefore = false;
    zip_t* za = OpenZipFile(rep, archive, add ? ZIP_CREATE : 0, &file, &changedBefore);
    if (za == nullptr)
        return changedBefore ? kArchiveChanged : kFailed;
    bool changed = false;
    int status = add ? Add(rep, za, file, archive, patterns, smallHere, changed)
                     : Delete(za, patterns, changed);
    if (status != kOk) {
        zip_discard(za);
        return status;
    }
    if (changed && plat::IsWriteProtected(archive)) {
        // rename() would replace it anyway: it needs only a writable folder.
        rep.Say("cannot write %s: the archive is write-protected", archive.c_str());
        zip_discard(za);
        return kFailed;
    }
    // zip_close writes a new file beside the archive and renames it over
    // the archive; on failure the old one is untouched.
    if (zip_close(za) < 0) {
        if (std::string kept; ChangedMeanwhile(file, kept)) {
            if (kept.empty())
                rep.Say("%s was changed by another program while it was packed; it was left as "
                        "it is, and the new archive could not be kept",
                        archive.c_str());
            else
                rep.Say("%s was changed by another program while it was packed; it was left as "
                        "it is, and the new archive is %s",
                        archive.c_str(), kept.c_str());
            zip_discard(za);
            return kArchiveChanged;
        }
        if (StoppedBeforeReplace(file)) {
            // Inside pktsift an interrupt leaves the archive as it was; the
            // run says so.
            zip_discard(za);
            return kStopped;
        }
        rep.Say("cannot write %s: %s", archive.c_str(), zip_strerror(za));
        zip_discard(za);
        return kFailed;
    }
    return kOk;
}

} // namespace arc
