#include "archivers/parallel_deflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/fileio.hpp"
#include "platform/paths.hpp"
#include "platform/workers.hpp"

namespace arc {

namespace {

// Deflate cannot refer back farther than this, so a longer dictionary would gain nothing.
constexpr std::size_t kWindow = 32 * 1024;

// One place in the ring, used in turn by blocks b, b + window and so on. The buffers keep their
// size between blocks, which is why outLen says how much of `out` counts.
struct Slot {
    std::vector<unsigned char> in; // the dictionary, then the block
    std::vector<unsigned char> out;
    std::size_t outLen = 0;
    std::size_t len = 0; // bytes of the block itself
    std::uint32_t crc = 0;
    std::size_t block = 0;
    bool done = false;
};

class Deflater {
public:
    Deflater()
    {
        // The negative window size asks for raw deflate without a zlib header or trailer, the form
        // a zip entry holds.
        ok_ = deflateInit2(&zs_, kDeflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater()
    {
        if (ok_)
            (void)deflateEnd(&zs_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Deflates s.in after its first `dict` bytes; the last block ends the
    // stream, every other one ends with a sync flush on a byte boundary.
    bool Run(Slot& s, std::size_t dict, bool last)
    {
        // The reset lets one z_stream serve many blocks without new allocations. It also drops the
        // previous dictionary, so the new one has to be set after it and before the first deflate
        // call.
        if (!ok_ || deflateReset(&zs_) != Z_OK)
            return false;
        if (dict > 0 && deflateSetDictionary(&zs_, s.in.data(), static_cast<uInt>(dict)) != Z_OK)
            return false;
        // The bound is for a finished stream; a sync flush adds 5 bytes.
        std::size_t cap = deflateBound(&zs_, static_cast<uLong>(s.len)) + 16;
        if (s.out.size() < cap)
            s.out.resize(cap);
        // The dictionary was already handed over above; passing it as input too would put its
        // bytes into the stream twice.
        zs_.next_in = s.in.data() + dict;
        zs_.avail_in = static_cast<uInt>(s.len);
        zs_.next_out = s.out.data();
        zs_.avail_out = static_cast<uInt>(s.out.size());
        int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            int rc = deflate(&zs_, flush);
            if (rc == Z_STREAM_END)
                break;
            // Z_BUF_ERROR only says that no progress was possible. It is let through here because
            // the cure may be more output space, which the next step provides.
            if (rc != Z_OK && rc != Z_BUF_ERROR)
                return false;
            if (zs_.avail_out == 0) {
                std::size_t used = s.out.size();
                s.out.resize(used * 2);
                // The resize may have moved the buffer, so next_out is set afresh behind the bytes
                // already written.
                zs_.next_out = s.out.data() + used;
                zs_.avail_out = static_cast<uInt>(s.out.size() - used);
                continue;
            }
            if (!last)
                break; // a sync flush is complete once output space is left
            // The last block has output space left and still cannot finish; another round would
            // change nothing.
            if (rc == Z_BUF_ERROR)
                return false;
        }
        s.outLen = s.out.size() - zs_.avail_out;
        return true;
    }

private:
    z_stream zs_{};
    bool ok_ = false;
};

} // namespace

struct DeflateJob {
    std::string path;
    unsigned wantThreads = 0;
    bool smallHere = false; // a small file is deflated on the calling thread
    zip_error_t error;
    plat::Fd fd;
    // Taken when the source is created. The stat reports this size, and Open and Read check the
    // file against it.
    plat::FdInfo info;

    // Set up by Open.
    std::size_t blockSize = kBlockSize;
    std::size_t blocks = 0;
    std::size_t window = 0; // blocks in flight: slots
    std::vector<Slot> slots;
    plat::WorkerThreads workers;
    std::unique_ptr<Deflater> inlineDeflater; // when no worker runs
    bool inlineReady = false;

    // Guards the counters and flags below and the `done` flag of each slot. The rest of a slot
    // belongs to the worker that claimed it until `done` is set, and then to Read until `consumed`
    // moves on.
    std::mutex m;
    // workCv wakes workers when a slot comes free or the job stops; doneCv wakes Read when a block
    // is finished or has failed.
    std::condition_variable workCv, doneCv;
    std::size_t nextClaim = 0;
    std::size_t consumed = 0;
    bool stop = false;
    bool failed = false;
    int failErrno = 0;
    int failZip = ZIP_ER_READ;

    // The reading side.
    std::size_t readOff = 0;
    std::uint32_t crc = 0;
    std::uint64_t total = 0;
    bool finished = false;

    bool early = false; // started before libzip opened the source

    DeflateJob() { zip_error_init(&error); }
    ~DeflateJob()
    {
        Stop();
        zip_error_fini(&error);
    }

    // Reads block b with its dictionary and deflates it.
    bool Fill(Deflater& d, std::size_t b, Slot& s)
    {
        // With blocks of 128 KiB, block 1 starts at 131072 and takes a dictionary of 32768, so
        // reading begins at 98304. Block 0 has no dictionary, and with 16 KiB blocks block 1 has
        // only the 16384 bytes before it.
        std::uint64_t start = static_cast<std::uint64_t>(b) * blockSize;
        std::uint64_t size = static_cast<std::uint64_t>(info.size);
        s.len = static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, size - start));
        std::size_t dict = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, start));
        s.in.resize(dict + s.len);
        std::int64_t got = plat::ReadAtFd(fd.Get(), static_cast<std::int64_t>(start - dict),
                                          s.in.data(), dict + s.len);
        if (got < 0)
            return false;
        if (static_cast<std::size_t>(got) != dict + s.len) {
            errno = EIO; // the file shrank while it was packed
            return false;
        }
        // The dictionary is left out, as its bytes already count in the CRC of an earlier block.
        s.crc = static_cast<std::uint32_t>(crc32(0L, s.in.data() + dict, static_cast<uInt>(s.len)));
        s.block = b;
        if (!d.Run(s, dict, b + 1 == blocks)) {
            // Run reports zlib failures without setting errno, and the callers pass errno on.
            errno = ENOMEM;
            return false;
        }
        return true;
    }

    void Work()
    {
        Deflater d;
        std::unique_lock<std::mutex> lk(m);
        for (;;) {
            workCv.wait(lk, [this] {
                // A block may be claimed only when its slot has been emptied. With a window of 8,
                // block 8 shares slot 0 with block 0 and has to wait until block 0 is consumed.
                return stop || failed || nextClaim >= blocks || nextClaim < consumed + window;
            });
            if (stop || failed || nextClaim >= blocks)
                return;
            // Claimed under the lock, so no two workers get the same block; the slow part then
            // runs unlocked.
            std::size_t b = nextClaim++;
            Slot& s = slots[b % window];
            lk.unlock();
            bool ok = Fill(d, b, s);
            // errno belongs to this thread and later calls may change it, so it is saved at once
            // and passed to Read through failErrno.
            int e = errno;
            lk.lock();
            s.done = true;
            // Only the first failure is kept for the report.
            if (!ok && !failed) {
                failed = true;
                failErrno = e;
            }
            doneCv.notify_all();
        }
    }

    void Stop()
    {
        {
            std::lock_guard<std::mutex> lk(m);
            stop = true;
        }
        workCv.notify_all();
        workers.Join();
    }

    zip_int64_t Fail(int zipError, int sysError)
    {
        // The -1 tells libzip that the command failed; it fetches the details with
        // ZIP_SOURCE_ERROR.
        zip_error_set(&error, zipError, sysError);
        return -1;
    }

    // The file is opened here and closed again by Close, so that an archive
    // with many new members never holds more than one of them open.
    zip_int64_t Open()
    {
        if (early) {
            early = false; // nothing has been read of it yet
            return 0;
        }
        Stop();
        fd = plat::OpenReadFd(path);
        plat::FdInfo now;
        if (!fd || !plat::StatFd(fd.Get(), now))
            return Fail(ZIP_ER_OPEN, errno);
        if (now.size != info.size)
            return Fail(ZIP_ER_CHANGED, 0); // libzip was told the old size
        std::size_t size = static_cast<std::size_t>(info.size);
        // A member of a few small blocks is deflated here in less time than
        // threads take to start (as one block, as on one core), where the
        // caller asks for it.
        constexpr std::size_t kThreadedMember = std::size_t{64} << 10;
        unsigned threads = !plat::ThreadsAllowed() || (smallHere && size < kThreadedMember) ? 1u
                           : wantThreads != 0 ? wantThreads
                                              : plat::UsableCores();
        blockSize = BlockSizeFor(size, threads);
        blocks = size == 0 ? 1 : (size + blockSize - 1) / blockSize;
        threads = static_cast<unsigned>(std::min<std::size_t>(threads, blocks));
        // Two blocks per worker keep every core busy while the blocks are
        // handed on in order; memory stays at about 300 KiB a slot.
        window = threads <= 1 ? 1 : 2 * static_cast<std::size_t>(threads);
        slots.assign(window, Slot());
        nextClaim = consumed = 0;
        stop = failed = false;
        readOff = 0;
        crc = 0;
        total = 0;
        finished = false;
        inlineReady = false;
        // With fewer threads than asked for, the ones started do the work;
        // with none, this thread does.
        if (threads <= 1 || workers.Start(threads, [this](unsigned) { Work(); }) == 0)
            inlineDeflater = std::make_unique<Deflater>();
        return 0;
    }

    zip_int64_t Read(unsigned char* out, std::size_t n)
    {
        std::size_t given = 0;
        while (given < n && consumed < blocks) {
            Slot& s = slots[consumed % window];
            if (workers.Count() == 0) {
                if (!inlineReady) {
                    if (!Fill(*inlineDeflater, consumed, s))
                        return Fail(ZIP_ER_READ, errno);
                    inlineReady = true;
                }
            } else {
                std::unique_lock<std::mutex> lk(m);
                doneCv.wait(lk, [&] { return failed || (s.done && s.block == consumed); });
                if (failed)
                    return Fail(ZIP_ER_READ, failErrno);
            }
            std::size_t take = std::min(n - given, s.outLen - readOff);
            std::memcpy(out + given, s.out.data() + readOff, take);
            given += take;
            readOff += take;
            if (readOff == s.outLen) {
                crc = consumed == 0 ? s.crc
                                    : static_cast<std::uint32_t>(
                                          crc32_combine(crc, s.crc, static_cast<z_off_t>(s.len)));
                total += s.len;
                readOff = 0;
                inlineReady = false;
                std::lock_guard<std::mutex> lk(m);
                s.done = false;
                ++consumed;
                workCv.notify_all();
            }
        }
        if (consumed == blocks && given == 0) {
            if (total != static_cast<std::uint64_t>(info.size))
                return Fail(ZIP_ER_INCONS, 0);
            finished = true;
        }
        return static_cast<zip_int64_t>(given);
    }
};

namespace {

zip_int64_t Callback(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    auto* j = static_cast<DeflateJob*>(ud);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        return j->Open();
    case ZIP_SOURCE_READ:
        return j->Read(static_cast<unsigned char*>(data), static_cast<std::size_t>(len));
    case ZIP_SOURCE_CLOSE:
        // Comes first because running workers still write to the slots and read from the
        // descriptor.
        j->Stop();
        j->slots.clear();
        j->slots.shrink_to_fit();
        j->inlineDeflater.reset();
        (void)j->fd.Reset();
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = static_cast<zip_uint64_t>(j->info.size);
        st->mtime = static_cast<time_t>(j->info.mtimeSec);
        st->comp_method = ZIP_CM_DEFLATE;
        st->encryption_method = ZIP_EM_NONE;
        st->valid =
            ZIP_STAT_SIZE | ZIP_STAT_MTIME | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
        if (j->finished) {
            st->crc = j->crc;
            st->valid |= ZIP_STAT_CRC;
        }
        return sizeof(*st);
    }
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
        // What libzip's own file source and deflate say for such a file.
        auto* at = static_cast<zip_file_attributes_t*>(data);
        at->valid = ZIP_FILE_ATTRIBUTES_HOST_SYSTEM | ZIP_FILE_ATTRIBUTES_EXTERNAL_FILE_ATTRIBUTES |
                    ZIP_FILE_ATTRIBUTES_VERSION_NEEDED |
                    ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
        at->host_system = ZIP_OPSYS_UNIX;
        // The Unix mode goes into the upper 16 bits; bit 0 is the DOS read-only flag, set when the
        // owner may not write. Permissions 0644 give 0x01A40000, and 0444 give 0x01240001.
        at->external_file_attributes =
            (static_cast<zip_uint32_t>(j->info.mode) << 16) | ((j->info.mode & 0200) ? 0 : 1);
        at->version_needed = 20;
        at->general_purpose_bit_mask = 0x0006; // the level bits: 0 is "normal"
        at->general_purpose_bit_flags = 0;
        return sizeof(*at);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&j->error, data, len);
    case ZIP_SOURCE_FREE:
        delete j;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // Seeking is not in the list, so libzip has to read the stream from front to back, which
        // is the order Read works in. The -1 ends the argument list.
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
            ZIP_SOURCE_FREE, ZIP_SOURCE_GET_FILE_ATTRIBUTES, ZIP_SOURCE_SUPPORTS, -1);
    default:
        zip_error_set(&j->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

} // namespace

zip_source_t* ParallelDeflateSource(const std::string& path, unsigned threads, zip_error_t* error,
                                    DeflateJob** job, bool smallHere)
{
    auto* j = new DeflateJob;
    j->path = plat::HostPath(path);
    j->wantThreads = threads;
    j->smallHere = smallHere;
    {
        plat::Fd fd = plat::OpenReadFd(j->path);
        if (!fd || !plat::StatFd(fd.Get(), j->info) || !j->info.regular) {
            zip_error_set(error, ZIP_ER_OPEN, fd ? EINVAL : errno);
            delete j;
            return nullptr;
        }
    }
    zip_source_t* src = zip_source_function_create(Callback, j, error);
    if (src == nullptr)
        delete j;
    if (job != nullptr)
        *job = src != nullptr ? j : nullptr;
    return src;
}

void StartDeflating(DeflateJob* job)
{
    if (job == nullptr || job->early || job->workers.Count() != 0)
        return;
    // A failure here is met again, and reported, when libzip opens it.
    job->early = job->Open() == 0 && job->workers.Count() != 0;
    if (!job->early)
        job->Stop();
}

} // namespace arc
