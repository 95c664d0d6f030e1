// The owners of a packet's message files: the headers (.FTI), the texts
// (.DAT) and the status records (.XTI). Every job reads and writes these
// files through them and never seeks itself.
//
// A job makes one owner per file over the packet's open stream and hands
// that owner to its callees. The owner remembers where its stream stands
// and what it did last, so that reads and writes in file order never seek,
// and it measures the file once. While it lives, nothing else moves its
// stream.
//
// One reader outside them is allowed: the text search of a whole scan
// (report/text_hits.cpp) reads headers and texts at offsets on its worker
// threads with windows of its own. It never writes, never moves a stream,
// and its windows are shaped for one pass over every text (a block of
// headers, a long stretch of texts that a text's start is not copied
// over), which the owners' are not: with the owners' windows that search
// ran slower on the bench row "search".
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "packet/records.hpp"

namespace pkt {

// For an owner on a worker thread: it reads the file at offsets, never
// through the stream or its position, so that owners on several threads can
// share one stream; it never writes, and takes the file's size as measured
// by the stream's own owner.
struct AtOffsets {
    std::int64_t size;
};

// A file's bytes as another thread makes them, front to back, up to a size
// known before it began, held in a ring of memory while they are read in
// order: the texts of a large packet so come from the archive to the
// listing that reads them without passing through a file. A read waits for
// the bytes not made yet; a read behind what the ring still holds gets the
// file made whole instead (Fallback), once.
class TextStream {
public:
    TextStream(std::int64_t size, std::size_t ring);
    TextStream(const TextStream&) = delete;
    TextStream& operator=(const TextStream&) = delete;

    // The size the file has once made whole.
    std::int64_t Size() const { return size_; }

    // Up to n bytes from `offset` on, as far as they are made (fewer only
    // when the making ended short); the ring may drop every byte before
    // the end of this read. With `behind` set nothing is read: the ring no
    // longer holds `offset`.
    std::size_t ReadAt(std::int64_t offset, void* buf, std::size_t n, bool& behind);
    // The whole file made on the reader's thread, for reads out of order
    // (null when it could not be made); set by the stream's owner.
    std::function<std::FILE*()> Fallback;

    // The maker's side: the next n bytes, waiting for room; false when the
    // making is to stop (Cancel). Ended: no more will come, whole or not.
    bool Put(const void* p, std::size_t n);
    void Ended();
    // The reader reads no more: what is still made is not held.
    void ReaderDone();
    // The maker is to stop.
    void Cancel();

private:
    void Copy(std::int64_t from, char* to, std::size_t n) const;

    const std::int64_t size_;
    std::vector<char> ring_;
    std::mutex m_;
    std::condition_variable readable_, writable_;
    std::int64_t written_ = 0; // bytes made so far
    std::int64_t low_ = 0; // the ring may drop the bytes before this
    bool ended_ = false, readerDone_ = false, cancelled_ = false;
};

// A stream read and written at byte offsets.
class FileCursor {
public:
    explicit FileCursor(std::FILE* f) : f_(f) {}
    // Over a file another thread still makes (f may be null until a read
    // out of order has it made whole): it is only read.
    FileCursor(std::FILE* f, TextStream* t) : f_(f), stream_(t) {}
    FileCursor(std::FILE* f, AtOffsets a)
            : f_(f), size_(std::max<std::int64_t>(a.size, 0)), shared_(true)
    {}
    FileCursor(const FileCursor&) = delete;
    FileCursor& operator=(const FileCursor&) = delete;

    explicit operator bool() const { return f_ != nullptr; }

    // The size in bytes, measured on first use (0 when it cannot be told);
    // the cursor's own writes keep it up to date.
    std::int64_t Size();

    // Reads up to n bytes from `offset` on; returns how many were read.
    std::size_t ReadAt(std::int64_t offset, void* buf, std::size_t n);

    // ReadAt without moving the stream, so that reads in order go on without
    // a seek after it (a read that looks back). Through stdio once the cursor
    // has written, since stdio may still hold those bytes.
    std::size_t ReadAside(std::int64_t offset, void* buf, std::size_t n);

    // Writes n bytes at `offset`; a write past the end extends the file, and
    // the bytes skipped read as zeros. True when all of them went out.
    bool WriteAt(std::int64_t offset, const void* buf, std::size_t n);

    // Extends the file with zero bytes to `size`; a longer file stays as it
    // is. False when a write failed.
    bool FillTo(std::int64_t size);

private:
    enum class Op { kNone, kRead, kWrite };
    // Puts the stream at `offset` for `op`. A seek is needed only when the
    // stream stands elsewhere, or when a read follows a write or a write a
    // read, which stdio asks for.
    bool SeekFor(std::int64_t offset, Op op);

    std::FILE* f_;
    std::int64_t at_ = -1; // where the stream stands; -1: not known
    std::int64_t size_ = -1; // -1: not measured yet
    Op last_ = Op::kNone;
    bool wrote_ = false;
    bool shared_ = false; // reads at offsets only; see AtOffsets
    TextStream* stream_ = nullptr;
    // Reads from the stream; false when it no longer holds `offset`, and
    // the cursor then reads the file made whole instead.
    bool FromStream(std::int64_t offset, void* buf, std::size_t n, std::size_t& got);
};

// Records of one type stored back to back (.FTI, and the .MIX of a merge
// target), read and written by position.
//
// Reads are served from a block of records held in memory, loaded from the
// record asked for on: a pass in file order costs one read call per block
// instead of a stdio call (and, after a write, a seek) per record. Writes go
// to the file at once and into the held block too; a pass that rewrites the
// records it reads (the numbering) changes them in the held block instead,
// and the changed stretch goes to the file in one write when the block is
// left, at Flush, or when the owner goes. So the owner always reads what it
// wrote; another owner writing the same file while this one lives would not
// be seen.
template <class R> class RecordFile {
public:
    explicit RecordFile(std::FILE* f) : c_(f) {}
    RecordFile(std::FILE* f, AtOffsets a) : c_(f, a) {}
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;
    ~RecordFile() { (void)Flush(); }

    explicit operator bool() const { return static_cast<bool>(c_); }

    // The whole records the file holds; a partial one at the end is not
    // counted.
    std::int64_t Count() { return c_.Size() / static_cast<std::int64_t>(sizeof(R)); }

    // Record `index`; true only when all of it was there.
    bool Read(std::int64_t index, R& rec)
    {
        if (Holds(index) || Load(index)) {
            rec = block_[static_cast<std::size_t>(index - blockFirst_)];
            return true;
        }
        // Not whole in the file: read as far as it goes, as the file has it.
        rec = R{};
        return c_.ReadAt(Offset(index), &rec, sizeof(R)) == sizeof(R);
    }

    // Read for a look back: a record outside the held block is read on its
    // own, and the block stays.
    bool ReadAside(std::int64_t index, R& rec)
    {
        if (Holds(index)) {
            rec = block_[static_cast<std::size_t>(index - blockFirst_)];
            return true;
        }
        rec = R{};
        return c_.ReadAside(Offset(index), &rec, sizeof(R)) == sizeof(R);
    }

    // Up to n records from `first` on into out; returns how many whole ones
    // were read.
    std::int64_t ReadBlock(std::int64_t first, R* out, std::int64_t n)
    {
        (void)Flush();
        const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(R);
        const std::size_t got = c_.ReadAt(Offset(first), out, bytes);
        return static_cast<std::int64_t>(got / sizeof(R));
    }

    // Writes record `index` in place (past the end the file grows).
    bool Write(std::int64_t index, const R& rec)
    {
        const bool ok = Flush() && c_.WriteAt(Offset(index), &rec, sizeof(R));
        if (!ok)
            held_ = 0; // what the file holds now is not known
        else if (Holds(index))
            block_[static_cast<std::size_t>(index - blockFirst_)] = rec;
        return ok;
    }

    // Write for a pass in file order: a record of the held block is changed
    // there and reaches the file with the block; a failed write then shows
    // in the stream's error state only, as a failed stdio flush would.
    void Change(std::int64_t index, const R& rec)
    {
        if (!Holds(index)) {
            (void)Write(index, rec);
            return;
        }
        const auto i = static_cast<std::size_t>(index - blockFirst_);
        block_[i] = rec;
        dirtyFrom_ = std::min(dirtyFrom_, i);
        dirtyTo_ = std::max(dirtyTo_, i + 1);
    }

    bool WriteBlock(std::int64_t first, const R* recs, std::int64_t n)
    {
        const bool flushed = Flush();
        held_ = 0;
        return c_.WriteAt(Offset(first), recs, static_cast<std::size_t>(n) * sizeof(R)) && flushed;
    }

    // Writes the records Change left in the held block; false when that
    // failed.
    bool Flush()
    {
        if (dirtyFrom_ >= dirtyTo_)
            return true;
        const std::size_t from = dirtyFrom_, to = dirtyTo_;
        dirtyFrom_ = kClean;
        dirtyTo_ = 0;
        if (c_.WriteAt(Offset(blockFirst_ + static_cast<std::int64_t>(from)), block_.data() + from,
                       (to - from) * sizeof(R)))
            return true;
        held_ = 0;
        return false;
    }

private:
    static constexpr std::size_t kBlockRecords = (std::size_t{1} << 17) / sizeof(R) + 1;
    static constexpr std::size_t kClean = ~std::size_t{0};

    static std::int64_t Offset(std::int64_t index)
    {
        return index * static_cast<std::int64_t>(sizeof(R));
    }
    bool Holds(std::int64_t index) const
    {
        return index >= blockFirst_ && index < blockFirst_ + static_cast<std::int64_t>(held_);
    }
    // Holds the records from `index` on, as many as the block takes and the
    // file has whole; true when record `index` is among them.
    bool Load(std::int64_t index)
    {
        (void)Flush();
        held_ = 0;
        if (index < 0)
            return false;
        block_.resize(kBlockRecords);
        blockFirst_ = index;
        held_ = static_cast<std::size_t>(
            ReadBlock(index, block_.data(), static_cast<std::int64_t>(kBlockRecords)));
        return held_ > 0;
    }

    FileCursor c_;
    std::vector<R> block_;
    std::int64_t blockFirst_ = 0;
    std::size_t held_ = 0; // records of block_ that hold the file's bytes
    std::size_t dirtyFrom_ = kClean, dirtyTo_ = 0; // the changed stretch of block_
};

// The message headers.
using HeaderFile = RecordFile<FTI_REC>;

// The message texts: a text is placed by the msgptr and msglength of its
// header, which come from the packet and may point anywhere, so it is read
// only as far as the file holds it.
//
// Texts lie back to back in header order, and most jobs read them so: reads
// that go forward are served from a window of the file held in memory and
// loaded 128 KiB at a time (stdio would read the file 4 KiB at a time, which
// costs three times as long as the bytes' copy); the first read loads the
// first window wherever it is. The window before it stays
// too, so a look back (the duplicate search comparing with an earlier text)
// mostly finds its text there. A read behind both, or far ahead, is read on
// its own and leaves the windows and the stream as they are. The windows
// hold bytes that the owner never changes: it only appends.
class TextFile {
public:
    explicit TextFile(std::FILE* fdat) : c_(fdat) {}
    TextFile(std::FILE* fdat, AtOffsets a) : c_(fdat, a) {}
    // With `stream`, .DAT still being made (see TextStream); null for a
    // file that is whole.
    TextFile(std::FILE* fdat, TextStream* stream) : c_(fdat, stream) {}

    explicit operator bool() const { return static_cast<bool>(c_); }

    // The file's size in bytes, measured once.
    std::int64_t Size() { return c_.Size(); }

    // How many bytes of a text of `length` bytes at `ptr` the file holds:
    // none for a negative offset or length, else the text clipped at the
    // file's end.
    std::int64_t Held(std::int32_t ptr, std::int32_t length);

    // True when the file holds all of the text; an empty text is held when
    // its offset is not past the end.
    bool HoldsWhole(std::int32_t ptr, std::int32_t length);

    // Up to n bytes from `offset` on; returns how many were read. Texts read
    // in file order cost no seek.
    std::size_t Read(std::int64_t offset, void* buf, std::size_t n);

    // The same bytes in place, without a copy: valid until the owner is used
    // again.
    std::string_view View(std::int64_t offset, std::size_t n);

    // Drops the windows, so that the next read, wherever it is, loads one:
    // for a pass that goes on elsewhere in the file.
    void Forget();

    // Adds bytes at the end (the text of a merge target).
    bool Append(const void* buf, std::size_t n) { return c_.WriteAt(c_.Size(), buf, n); }

private:
    static constexpr std::size_t kWindow = std::size_t{1} << 17;

    struct Window {
        std::vector<char> bytes;
        std::int64_t at = 0; // file offset of bytes[0]
        std::size_t held = 0; // bytes that hold the file's
        std::int64_t End() const { return at + static_cast<std::int64_t>(held); }
        bool Holds(std::int64_t offset, std::int64_t end) const
        {
            return offset >= at && end <= End();
        }
    };

    FileCursor c_;
    std::vector<char> aside_; // a look back, or a read longer than a window
    Window window_[2];
    int current_ = 0; // the window read last into; the other one came before it
    std::int64_t lastEnd_ = -1; // where the last read ended
};

// The status records, one per header. A record the file does not hold (in
// part or at all) reads as zeros, which is what a missing record means; a
// write extends the file.
class StatusFile {
public:
    explicit StatusFile(std::FILE* fxti) : c_(fxti) {}
    StatusFile(std::FILE* fxti, AtOffsets a) : c_(fxti, a) {}
    StatusFile(const StatusFile&) = delete;
    StatusFile& operator=(const StatusFile&) = delete;
    // Writes back the records of an in-order pass still held.
    ~StatusFile() { FlushInOrder(); }

    explicit operator bool() const { return static_cast<bool>(c_); }

    // The file's size in bytes; a trailing single byte is part of a record.
    std::int64_t Size();

    // Record `index`: past the end without reading; a trailing single byte
    // keeps its flags and the missing marks byte is 0.
    XTI_REC Read(std::int64_t index);
    bool Write(std::int64_t index, const XTI_REC& rec);

    // n records from `first` on, zeros where the file ends.
    void ReadBlock(std::int64_t first, XTI_REC* out, std::size_t n);
    bool WriteBlock(std::int64_t first, const XTI_REC* recs, std::size_t n);

    // Extends the file with zero records to `count` records (to the number
    // of headers after a job, since readers refuse a short file); a longer
    // file stays as it is.
    bool FillUp(std::int64_t count);

    // A pass that reads every record once, in file order, and writes each
    // back after it: the records are held a block at a time, which gives the
    // same file as a read and a write per record, without a seek and a
    // system call for every 2 bytes. ReadInOrder takes the next record;
    // WriteBackLast replaces the record it returned last. The held block is
    // written back when the pass leaves it, before any other access, and at
    // FlushInOrder. A failed write there is not reported, as for the record
    // by record form.
    XTI_REC ReadInOrder(std::int64_t index);
    void WriteBackLast(const XTI_REC& rec);
    void FlushInOrder();

private:
    static constexpr std::int64_t kBlockRecords = 8192;
    static std::int64_t Offset(std::int64_t index) { return index * kXtiSize; }
    void LoadBlock(std::int64_t first);

    FileCursor c_;
    std::vector<XTI_REC> block_; // the in-order pass's records, from blockFirst_ on
    std::int64_t blockFirst_ = 0;
    std::size_t blockUsed_ = 0; // records of the block the pass has reached
};

} // namespace pkt
