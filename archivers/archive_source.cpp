#include "archivers/archive_source.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "archivers/archive_ahead.hpp"
#include "archivers/common.hpp"
#include "platform/fileio.hpp"
#include "platform/files.hpp"
#include "platform/handed_writes.hpp"
#include "platform/paths.hpp"
#include "platform/signals.hpp"

namespace arc {

namespace {

// libzip copies an unchanged member that follows a changed one in reads of
// 8 KiB; they are served from reads of this size.
constexpr std::size_t kReadAhead = 1 << 20;

} // namespace

struct ArchiveFile {
    std::string path; // host form
    zip_error_t error;

    plat::Fd in;
    std::int64_t size = 0;
    std::int64_t pos = 0;
    std::vector<char> rbuf; // the archive's bytes from rbufStart on
    std::int64_t rbufStart = 0;
    ReadAhead ahead{kReadAhead};

    // The archive as the source first opened it: the file a commit may
    // replace.
    plat::FdInfo opened;
    bool haveOpened = false;

    plat::Fd out;
    bool unnamed = false; // out has no name yet (O_TMPFILE)
    std::string tmpName; // its name beside the archive, once it has one
    bool changedBeforeOpen = false; // not the file the unpacking run read
    bool changedMeanwhile = false; // the commit found the archive changed
    bool stopped = false; // an interrupt came before the new archive took the old one's place
    std::string keptAs; // where the new archive went then ("" if nowhere)
    std::int64_t wpos = 0; // where the next write goes
    std::int64_t wsize = 0; // length of the new file so far
    // libzip's writes, gathered into blocks that another thread writes out
    // while libzip goes on: after a changed member libzip copies every later
    // one through here, 40 MB for the texts of a large packet.
    plat::HandedWrites writes;

    // The new file made ahead of libzip's write, the archive's first bytes
    // copied into it on another thread (PrefillNewArchive).
    Prefill prefill;

    ArchiveFile() { zip_error_init(&error); }
    ~ArchiveFile()
    {
        Rollback();
        zip_error_fini(&error);
    }

    zip_int64_t Fail(int zipError)
    {
        zip_error_set(&error, zipError, errno);
        return -1;
    }

    void Rollback()
    {
        (void)prefill.TakeCopied();
        (void)writes.Close();
        if (out || !tmpName.empty()) {
            (void)out.Reset();
            if (!tmpName.empty())
                (void)plat::RemoveFile(tmpName);
            tmpName.clear();
            unnamed = false;
            plat::ForgetOnInterrupt();
        }
    }

    bool CreateOut()
    {
        plat::FdInfo info;
        const bool old = in && plat::StatFd(in.Get(), info);
        const unsigned mode = old ? info.mode : plat::NewFileMode();
        // Stopped half-way, even by SIGKILL, the companion leaves no partial
        // archive beside it: the new one has no name until it is complete.
        out = plat::CreateUnnamedBesideFd(path, mode);
        unnamed = bool(out);
        if (!out) {
            // No O_TMPFILE here: a named file, removed on an interrupt; a
            // signal that comes while it is made waits until its name is
            // known.
            plat::HoldInterrupts();
            out = plat::CreateBesideFd(path, mode, tmpName);
            if (!out) {
                const int e = errno;
                plat::ForgetOnInterrupt();
                errno = e;
                return false;
            }
            plat::RemoveOnInterrupt(tmpName);
        }
        // The archive stays its owner's, also when root packs it.
        if (old && !plat::KeepOwnerAndMode(out.Get(), info)) {
            const int e = errno;
            Rollback();
            errno = e;
            return false;
        }
        return true;
    }

    // Copies the archive's first `bytes` into a new file on another thread
    // while the caller goes on (deciding what else changes); the write that
    // follows keeps as much of the copy as libzip keeps of the archive.
    void StartPrefill(std::int64_t bytes)
    {
        bytes = std::min(bytes, size);
        if (!in || out || bytes <= 0 || size < kThreadedArchive || !CreateOut())
            return; // BeginWrite makes the file and says why it cannot
        // Without a thread BeginWrite copies it all.
        (void)prefill.Start(in.Get(), out.Get(), bytes);
    }

    zip_int64_t BeginWrite(std::int64_t keep)
    {
        const std::int64_t prefilled = prefill.TakeCopied();
        if (!out && !CreateOut())
            return Fail(ZIP_ER_TMPOPEN);
        // The bytes the prefill did not reach are copied now. The ones it
        // copied beyond `keep` stay until libzip's writes, which go on from
        // `keep` without a gap, cover them, and Commit cuts off the rest:
        // cutting them here would free pages that the writes then allocate
        // again.
        bool ok = prefilled >= keep ||
                  plat::CopyRangeFd(in.Get(), out.Get(), prefilled, keep - prefilled);
        if (!ok) {
            int e = errno;
            Rollback();
            errno = e;
            return Fail(ZIP_ER_WRITE);
        }
        wpos = wsize = keep;
        (void)writes.Open(out.Get(), true, true, size >= kThreadedArchive);
        return 0;
    }

    zip_int64_t Read(void* data, zip_uint64_t len)
    {
        if (len >= kReadAhead) {
            std::int64_t got = plat::ReadAtFd(in.Get(), pos, data, len);
            if (got < 0)
                return Fail(ZIP_ER_READ);
            pos += got;
            return got;
        }
        const std::int64_t rend = rbufStart + static_cast<std::int64_t>(rbuf.size());
        if (pos < rbufStart || pos + static_cast<std::int64_t>(len) > rend) {
            // libzip copying a member reads on where the last piece ended:
            // the piece after this one is read meanwhile.
            const bool onward = !rbuf.empty() && pos == rend;
            if (!ahead.Take(pos, rbuf)) {
                // No more than the archive holds: clearing a whole piece for
                // a small archive cost more than reading it.
                const std::size_t want =
                    pos < size ? std::clamp<std::size_t>(static_cast<std::size_t>(size - pos),
                                                         static_cast<std::size_t>(len), kReadAhead)
                               : kReadAhead;
                rbuf.resize(want);
                std::int64_t got = plat::ReadAtFd(in.Get(), pos, rbuf.data(), want);
                if (got < 0) {
                    rbuf.clear();
                    return Fail(ZIP_ER_READ);
                }
                rbuf.resize(static_cast<std::size_t>(got));
            }
            rbufStart = pos;
            if (onward && rbuf.size() == kReadAhead && size >= kThreadedArchive)
                (void)ahead.Ask(in.Get(), pos + static_cast<std::int64_t>(kReadAhead));
        }
        std::size_t from = static_cast<std::size_t>(pos - rbufStart);
        std::size_t n = std::min<std::size_t>(len, rbuf.size() - from);
        std::memcpy(data, rbuf.data() + from, n);
        pos += static_cast<std::int64_t>(n);
        return static_cast<zip_int64_t>(n);
    }

    zip_int64_t Write(const void* data, zip_uint64_t len)
    {
        // A write that does not continue the gathered bytes (libzip goes back
        // to finish a member's header) starts a block of its own.
        if (!writes.AppendAt(wpos, static_cast<const char*>(data), len))
            return Fail(ZIP_ER_WRITE);
        wpos += static_cast<std::int64_t>(len);
        if (wpos > wsize)
            wsize = wpos;
        return static_cast<zip_int64_t>(len);
    }

    zip_int64_t Commit()
    {
        // The new archive reaches the disk before it takes the old one's
        // name, and the name before success is reported: a power cut then
        // leaves the old archive or the whole new one.
        if (const int err = writes.Close();
            err != 0 || !plat::TruncateFd(out.Get(), wsize) || !plat::SyncFd(out.Get())) {
            int e = err != 0 ? err : errno;
            Rollback();
            errno = e;
            return Fail(ZIP_ER_WRITE);
        }
        // Inside pktsift an interrupt is a flag: this is the last moment the
        // archive can still stay as it was.
        if (plat::StopWanted()) {
            stopped = true;
            Rollback();
            return Fail(ZIP_ER_CANCELLED);
        }
        // From here an interrupt waits for the end of the process: once the
        // rename is made, its status must say that the archive was replaced.
        plat::HoldInterrupts();
        if (unnamed) {
            if (!plat::LinkUnnamedFd(out.Get(), path, tmpName)) {
                int e = errno;
                Rollback();
                errno = e;
                return Fail(ZIP_ER_TMPOPEN);
            }
            unnamed = false;
            plat::RemoveOnInterrupt(tmpName);
            plat::HoldInterrupts();
        }
        if (!out.Reset()) {
            int e = errno;
            Rollback();
            errno = e;
            return Fail(ZIP_ER_WRITE);
        }
        if (ChangedMeanwhile()) {
            // Another program wrote or replaced the archive since it was
            // read: it stays, and this result is kept beside it.
            const int e = errno;
            changedMeanwhile = true;
            if (KeepAside())
                tmpName.clear();
            Rollback();
            plat::ForgetOnInterrupt();
            errno = e;
            return Fail(ZIP_ER_CHANGED);
        }
        if (!plat::RenameFile(tmpName, path)) {
            int e = errno;
            Rollback();
            errno = e;
            return Fail(ZIP_ER_RENAME);
        }
        tmpName.clear();
        if (!plat::SyncDirOf(path))
            return Fail(ZIP_ER_WRITE);
        return 0;
    }

    // Whether the archive's name no longer leads to the file the source
    // opened as it was then (another file, or the same one written).
    bool ChangedMeanwhile()
    {
        plat::FdInfo now;
        if (!haveOpened) {
            // A new archive: only a file made there meanwhile is in the way.
            errno = EEXIST;
            return plat::LstatPath(path, now);
        }
        plat::Fd fd = plat::OpenReadFd(path);
        if (!fd || !plat::StatFd(fd.Get(), now)) {
            errno = ENOENT;
            return true;
        }
        if (plat::SameFileState(now, opened))
            return false;
        errno = EBUSY;
        return true;
    }

    // Gives the new archive the first free name of ARCHIVE.new, .new1 ...
    bool KeepAside()
    {
        for (int n = 0; n < 100; ++n) {
            std::string name = path + ".new" + (n == 0 ? std::string() : std::to_string(n));
            if (plat::LinkNewName(tmpName, name)) {
                keptAs = name;
                (void)plat::RemoveFile(tmpName);
                return true;
            }
            if (errno != EEXIST)
                return false;
        }
        return false;
    }
};

namespace {

// The archive opened for reading; a FIFO or device is refused rather than
// waited on.
plat::Fd OpenRegular(const std::string& path, plat::FdInfo& info)
{
    plat::Fd fd = plat::OpenReadFd(path);
    if (fd && (!plat::StatFd(fd.Get(), info) || !info.regular)) {
        errno = EINVAL;
        return plat::Fd();
    }
    return fd;
}

zip_int64_t Callback(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    auto* a = static_cast<ArchiveFile*>(ud);
    switch (cmd) {
    case ZIP_SOURCE_OPEN: {
        plat::FdInfo info;
        a->in = OpenRegular(a->path, info);
        if (!a->in)
            return a->Fail(ZIP_ER_OPEN);
        a->size = info.size;
        if (!a->haveOpened) {
            // The run that unpacked the archive says which file that was:
            // one put there since is not the packet to replace.
            plat::FdInfo expected;
            if (plat::ExpectedFileState(a->path, expected) &&
                !plat::SameFileState(info, expected)) {
                a->changedBeforeOpen = true;
                (void)a->in.Reset();
                return a->Fail(ZIP_ER_CHANGED);
            }
            a->opened = info;
            a->haveOpened = true;
        }
        a->pos = 0;
        a->rbuf.clear();
        return 0;
    }
    case ZIP_SOURCE_READ:
        return a->Read(data, len);
    case ZIP_SOURCE_CLOSE:
        a->prefill.Join();
        a->ahead.Stop();
        (void)a->in.Reset();
        a->rbuf.clear();
        a->rbuf.shrink_to_fit();
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        plat::FdInfo info;
        bool ok = a->in ? plat::StatFd(a->in.Get(), info) : bool(OpenRegular(a->path, info));
        if (!ok)
            return a->Fail(ZIP_ER_READ); // ENOENT here means "make a new archive"
        zip_stat_init(st);
        st->size = static_cast<zip_uint64_t>(info.size);
        st->mtime = static_cast<time_t>(info.mtimeSec);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&a->error, data, len);
    case ZIP_SOURCE_FREE:
        delete a;
        return 0;
    case ZIP_SOURCE_SEEK: {
        zip_int64_t to = zip_source_seek_compute_offset(static_cast<zip_uint64_t>(a->pos),
                                                        static_cast<zip_uint64_t>(a->size), data,
                                                        len, &a->error);
        if (to < 0)
            return -1;
        a->pos = to;
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return a->pos;
    case ZIP_SOURCE_BEGIN_WRITE:
        return a->BeginWrite(0);
    case ZIP_SOURCE_BEGIN_WRITE_CLONING:
        // `len` is the offset up to which the old archive is kept.
        if (!a->in || static_cast<std::int64_t>(len) > a->size) {
            zip_error_set(&a->error, ZIP_ER_INVAL, 0);
            return -1;
        }
        return a->BeginWrite(static_cast<std::int64_t>(len));
    case ZIP_SOURCE_WRITE:
        return a->Write(data, len);
    case ZIP_SOURCE_SEEK_WRITE: {
        zip_int64_t to = zip_source_seek_compute_offset(static_cast<zip_uint64_t>(a->wpos),
                                                        static_cast<zip_uint64_t>(a->wsize), data,
                                                        len, &a->error);
        if (to < 0)
            return -1;
        a->wpos = to;
        return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
        return a->wpos;
    case ZIP_SOURCE_COMMIT_WRITE:
        return a->Commit();
    case ZIP_SOURCE_ROLLBACK_WRITE:
        a->Rollback();
        return 0;
    case ZIP_SOURCE_REMOVE:
        if (!plat::RemoveFile(a->path) || !plat::SyncDirOf(a->path))
            return a->Fail(ZIP_ER_REMOVE);
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
            ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_BEGIN_WRITE,
            ZIP_SOURCE_BEGIN_WRITE_CLONING, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE,
            ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE,
            ZIP_SOURCE_REMOVE, ZIP_SOURCE_SUPPORTS, -1);
    default:
        zip_error_set(&a->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

} // namespace

zip_source_t* ArchiveFileSource(const std::string& path, zip_error_t* error, ArchiveFile** file)
{
    auto* a = new ArchiveFile;
    a->path = plat::HostPath(path);
    zip_source_t* src = zip_source_function_create(Callback, a, error);
    if (src == nullptr)
        delete a;
    if (file != nullptr)
        *file = src != nullptr ? a : nullptr;
    return src;
}

void PrefillNewArchive(ArchiveFile* file, std::int64_t bytes)
{
    if (file != nullptr)
        file->StartPrefill(bytes);
}

bool ChangedBeforeOpen(const ArchiveFile* file)
{
    return file != nullptr && file->changedBeforeOpen;
}

bool ChangedMeanwhile(const ArchiveFile* file, std::string& keptAs)
{
    if (file == nullptr || !file->changedMeanwhile)
        return false;
    keptAs = file->keptAs;
    return true;
}

bool StoppedBeforeReplace(const ArchiveFile* file)
{
    return file != nullptr && file->stopped;
}

void LimitPrefill(ArchiveFile* file, std::int64_t bytes)
{
    if (file != nullptr)
        file->prefill.Limit(bytes);
}

} // namespace arc
