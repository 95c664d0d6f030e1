/*
 * Moves bytes between a packet's message files and memory, either through stdio at remembered
 * offsets or out of a ring that another thread fills. Text reads pass from the two windows to the
 * cursor, then to the ring or the file; status reads go straight to the cursor, or through a block
 * of records during a pass in order. A cursor on a ring turns to the whole file once a read falls
 * behind, and does not go back. The ring's counters are shared under one mutex, while its bytes
 * are copied with the mutex released.
 */
#include "packet/message_files.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/files.hpp"

namespace pkt {

// At least one byte of ring is kept, because positions are taken modulo its size.
TextStream::TextStream(std::int64_t size, std::size_t ring)
        : size_(std::max<std::int64_t>(size, 0)), ring_(std::max<std::size_t>(ring, 1))
{}

// Expects the n bytes to be in the ring still, so n is at most its size. A stretch that runs over
// the ring's end is copied in two parts: with a ring of 8, from 14 and n 5, two bytes come from
// slot 6 on and three from slot 0 on.
void TextStream::Copy(std::int64_t from, char* to, std::size_t n) const
{
    const std::size_t cap = ring_.size();
    const auto at = static_cast<std::size_t>(from % static_cast<std::int64_t>(cap));
    const std::size_t first = std::min(n, cap - at);
    std::memcpy(to, ring_.data() + at, first);
    std::memcpy(to + first, ring_.data(), n - first);
}

std::size_t TextStream::ReadAt(std::int64_t offset, void* buf, std::size_t n, bool& behind)
{
    std::unique_lock<std::mutex> lock(m_);
    behind = offset < low_;
    if (behind || offset >= size_)
        return 0;
    const std::int64_t end = std::min(size_, offset + static_cast<std::int64_t>(n));
    auto* out = static_cast<char*>(buf);
    std::int64_t at = offset;
    // Each turn takes what is made so far, so a read longer than the ring still completes: moving
    // low_ up frees room for the maker before the reader waits.
    while (at < end) {
        // What is before `at` is read: the maker may put new bytes there.
        low_ = at;
        writable_.notify_one();
        readable_.wait(lock, [&] { return written_ > at || ended_; });
        // Woken by Ended with nothing new: the read returns short.
        if (written_ <= at)
            break;
        const auto take = static_cast<std::size_t>(std::min(end, written_) - at);
        // The maker writes only where the reader does not read (from
        // written_ on, before low_ plus the ring's size).
        lock.unlock();
        Copy(at, out, take);
        lock.lock();
        out += take;
        at += static_cast<std::int64_t>(take);
    }
    low_ = at;
    writable_.notify_one();
    return static_cast<std::size_t>(at - offset);
}

// Meant for one maker thread: the slot is worked out from written_ and filled without the lock,
// which holds only while no other call moves written_.
bool TextStream::Put(const void* p, std::size_t n)
{
    const auto* in = static_cast<const char*>(p);
    const std::size_t cap = ring_.size();
    std::unique_lock<std::mutex> lock(m_);
    while (n > 0) {
        writable_.wait(lock, [&] {
            return cancelled_ || readerDone_ || written_ - low_ < static_cast<std::int64_t>(cap);
        });
        if (cancelled_)
            return false;
        // With the reader gone the bytes are only counted, so the maker runs to its end without
        // waiting for room.
        if (readerDone_) {
            written_ += static_cast<std::int64_t>(n);
            return true;
        }
        const std::size_t take = std::min(n, cap - static_cast<std::size_t>(written_ - low_));
        const std::int64_t at = written_;
        lock.unlock();
        const auto slot = static_cast<std::size_t>(at % static_cast<std::int64_t>(cap));
        const std::size_t first = std::min(take, cap - slot);
        std::memcpy(ring_.data() + slot, in, first);
        std::memcpy(ring_.data(), in + first, take - first);
        lock.lock();
        // Counted only after the copy and under the lock, so the reader does not see a byte as
        // made before it is in the ring.
        written_ += static_cast<std::int64_t>(take);
        in += take;
        n -= take;
        readable_.notify_one();
    }
    return true;
}

void TextStream::Ended()
{
    std::lock_guard<std::mutex> lock(m_);
    ended_ = true;
    readable_.notify_all();
}

void TextStream::ReaderDone()
{
    std::lock_guard<std::mutex> lock(m_);
    readerDone_ = true;
    writable_.notify_all();
}

// Wakes the maker only. A reader waiting in ReadAt goes on waiting until Ended is called, so the
// maker has to call that after a cancelled Put too.
void TextStream::Cancel()
{
    std::lock_guard<std::mutex> lock(m_);
    cancelled_ = true;
    writable_.notify_all();
}

// True means the stream answered, even with 0 bytes at its end. On false the caller goes on with
// f_, which may be null by then.
bool FileCursor::FromStream(std::int64_t offset, void* buf, std::size_t n, std::size_t& got)
{
    bool behind = false;
    got = stream_->ReadAt(offset, buf, n, behind);
    if (!behind)
        return true;
    // Out of order: from here on the file made whole is read.
    f_ = stream_->Fallback ? stream_->Fallback() : nullptr;
    stream_ = nullptr;
    at_ = -1;
    last_ = Op::kNone;
    return false;
}

std::int64_t FileCursor::Size()
{
    if (size_ >= 0)
        return size_;
    // Set before measuring, so that a failure is remembered as 0 and not tried again at each call.
    size_ = 0;
    if (stream_ != nullptr) {
        size_ = stream_->Size();
        return size_;
    }
    if (f_ == nullptr)
        return size_;
    // The seek to the end also writes out what stdio still holds, so the
    // size counts every byte written so far.
    last_ = Op::kNone;
    at_ = -1;
    if (std::fseek(f_, 0, SEEK_END) != 0)
        return size_;
    const long end = std::ftell(f_);
    if (end >= 0) {
        at_ = end;
        size_ = end;
    }
    return size_;
}

bool FileCursor::SeekFor(std::int64_t offset, Op op)
{
    // After a seek last_ is kNone and either operation may follow. After a write of 10 bytes at 0
    // the stream stands at 10, yet a read at 10 still seeks, since the operation changes.
    if (at_ == offset && (last_ == op || last_ == Op::kNone))
        return true;
    last_ = Op::kNone;
    // Where long has 32 bits a larger offset would be cut to a wrong place, so it is refused.
    if (offset > std::numeric_limits<long>::max() ||
        std::fseek(f_, static_cast<long>(offset), SEEK_SET) != 0) {
        at_ = -1;
        return false;
    }
    at_ = offset;
    return true;
}

std::size_t FileCursor::ReadAt(std::int64_t offset, void* buf, std::size_t n)
{
    // A negative offset must not reach the stream: it would count as behind and have the whole
    // file made for nothing.
    if (std::size_t got = 0; stream_ != nullptr && offset >= 0 && FromStream(offset, buf, n, got))
        return got;
    if (shared_)
        return ReadAside(offset, buf, n);
    if (f_ == nullptr || offset < 0 || n == 0 || !SeekFor(offset, Op::kRead))
        return 0;
    const std::size_t got = std::fread(buf, 1, n, f_);
    if (got == n) {
        at_ = offset + static_cast<std::int64_t>(n);
        last_ = Op::kRead;
    } else {
        // At the end or after an error: the next access seeks, which also
        // clears the end-of-file state.
        at_ = -1;
        last_ = Op::kNone;
    }
    return got;
}

std::size_t FileCursor::ReadAside(std::int64_t offset, void* buf, std::size_t n)
{
    // ReadAt and this method call each other, but not in a loop: ReadAt comes here only for a
    // shared cursor, and WriteAt refuses those before wrote_ is set.
    if (wrote_)
        return ReadAt(offset, buf, n);
    if (std::size_t got = 0; stream_ != nullptr && offset >= 0 && FromStream(offset, buf, n, got))
        return got;
    if (f_ == nullptr || offset < 0 || n == 0)
        return 0;
    const std::int64_t got = plat::ReadStreamAt(f_, offset, buf, n);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

bool FileCursor::WriteAt(std::int64_t offset, const void* buf, std::size_t n)
{
    if (f_ == nullptr || offset < 0 || shared_ || stream_ != nullptr)
        return false;
    if (n == 0)
        return true;
    wrote_ = true;
    if (!SeekFor(offset, Op::kWrite))
        return false;
    if (std::fwrite(buf, 1, n, f_) != n) {
        // How much reached the file is not known: measure again when asked.
        at_ = -1;
        size_ = -1;
        last_ = Op::kNone;
        return false;
    }
    at_ = offset + static_cast<std::int64_t>(n);
    last_ = Op::kWrite;
    // An unmeasured size stays unmeasured. With a size of 100, 10 bytes written at 96 make it 106,
    // and at 20 leave it alone.
    if (size_ >= 0 && at_ > size_)
        size_ = at_;
    return true;
}

bool FileCursor::FillTo(std::int64_t size)
{
    static const char zeros[4096] = {};
    // From 1000 to 10000 bytes this writes 4096, 4096 and 808; each piece starts where the last
    // ended, so only the first may seek.
    for (std::int64_t have = Size(); have < size;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(size - have, sizeof zeros));
        if (!WriteAt(have, zeros, n))
            return false;
        have += static_cast<std::int64_t>(n);
    }
    return true;
}

std::int64_t TextFile::Held(std::int32_t ptr, std::int32_t length)
{
    if (ptr < 0 || length <= 0 || ptr >= Size())
        return 0;
    // A text of 50 bytes at 990 in a file of 1000 gives 10.
    return std::min<std::int64_t>(length, Size() - ptr);
}

std::size_t TextFile::Read(std::int64_t offset, void* buf, std::size_t n)
{
    const std::string_view v = View(offset, n);
    if (!v.empty())
        std::memcpy(buf, v.data(), v.size());
    return v.size();
}

std::string_view TextFile::View(std::int64_t offset, std::size_t n)
{
    if (offset < 0 || n == 0)
        return {};
    const std::int64_t end = offset + static_cast<std::int64_t>(n);
    Window& now = window_[current_];
    // Only a read that lies wholly in one window is served here; one that crosses a window's end
    // goes on below.
    for (const Window* w : {&now, &window_[1 - current_]})
        if (w->Holds(offset, end)) {
            lastEnd_ = end;
            return {w->bytes.data() + (offset - w->at), n};
        }
    // Forward from the window (or from the last read) the next window is
    // loaded; anything else is read on its own.
    const bool ahead = offset >= now.at && offset <= now.End() + static_cast<std::int64_t>(kWindow);
    // Both windows are empty at the start and after Forget; then any offset may load one.
    const bool fresh = now.held == 0 && window_[1 - current_].held == 0;
    // A read that starts where the last one ended counts as forward even after a read aside, so a
    // pass that jumped elsewhere gets windows again from its second read on.
    if (n > kWindow || !(ahead || fresh || offset == lastEnd_)) {
        if (aside_.size() < n)
            aside_.resize(n);
        const std::size_t got = c_.ReadAside(offset, aside_.data(), n);
        lastEnd_ = offset + static_cast<std::int64_t>(got);
        return {aside_.data(), got};
    }
    // The next window takes the place of the one before; what the window
    // holds from `offset` on is copied over, so that the file is read on
    // from where it stands, without a seek.
    Window& next = window_[1 - current_];
    next.bytes.resize(kWindow);
    std::size_t kept = 0;
    // With a window of 0 to 131072, a read of 200 bytes at 131000 keeps 72 bytes and loads on from
    // 131072. Over a TextStream this matters twice: the ring may have dropped those 72 bytes
    // already. Some room is always left to load, since a full window starting at `offset` would
    // have served the read above.
    if (offset >= now.at && offset < now.End()) {
        kept = static_cast<std::size_t>(now.End() - offset);
        std::memcpy(next.bytes.data(), now.bytes.data() + (offset - now.at), kept);
    }
    const std::int64_t from = kept > 0 ? now.End() : offset;
    next.at = offset;
    next.held = kept + c_.ReadAt(from, next.bytes.data() + kept, kWindow - kept);
    current_ = 1 - current_;
    const std::size_t got = std::min(n, next.held);
    lastEnd_ = offset + static_cast<std::int64_t>(got);
    return {next.bytes.data(), got};
}

void TextFile::Forget()
{
    window_[0].held = 0;
    window_[1].held = 0;
    lastEnd_ = -1;
}

bool TextFile::HoldsWhole(std::int32_t ptr, std::int32_t length)
{
    // Added in 64 bits, as the sum of two large 32-bit values would overflow.
    return ptr >= 0 && length >= 0 && std::int64_t{ptr} + length <= Size();
}

std::int64_t StatusFile::Size()
{
    // The held records may reach past the file's end, so they go out before it is measured.
    FlushInOrder();
    return c_.Size();
}

XTI_REC StatusFile::Read(std::int64_t index)
{
    FlushInOrder();
    XTI_REC rec{};
    // A new .XTI is empty, so most reads would lie past its end; the file
    // grows only by the owner's own writes, so they need no I/O.
    if (Offset(index) < c_.Size())
        (void)c_.ReadAt(Offset(index), &rec, sizeof rec);
    return rec;
}

bool StatusFile::Write(std::int64_t index, const XTI_REC& rec)
{
    FlushInOrder();
    return c_.WriteAt(Offset(index), &rec, sizeof rec);
}

void StatusFile::ReadBlock(std::int64_t first, XTI_REC* out, std::size_t n)
{
    FlushInOrder();
    std::fill(out, out + n, XTI_REC{});
    const std::int64_t from = Offset(first);
    const std::int64_t size = c_.Size();
    if (from < size) {
        // In a file of 7 bytes, 4 records from record 2 on ask for 3 bytes: record 2, the first
        // byte of record 3, and zeros for the rest.
        const auto want = static_cast<std::int64_t>(n) * kXtiSize;
        (void)c_.ReadAt(from, out, static_cast<std::size_t>(std::min(size - from, want)));
    }
}

bool StatusFile::WriteBlock(std::int64_t first, const XTI_REC* recs, std::size_t n)
{
    // Flushed first, or the held block would later overwrite these records with older ones.
    FlushInOrder();
    return c_.WriteAt(Offset(first), recs, n * sizeof(XTI_REC));
}

bool StatusFile::FillUp(std::int64_t count)
{
    FlushInOrder();
    return c_.FillTo(Offset(count));
}

XTI_REC StatusFile::ReadInOrder(std::int64_t index)
{
    // A record the pass has reached already begins a new pass, so that no
    // record it changed is dropped.
    const std::int64_t next = blockFirst_ + static_cast<std::int64_t>(blockUsed_);
    // Skipping ahead inside the block is allowed; the records passed over count as reached and are
    // written back as they were read.
    if (blockUsed_ == 0 || index < next || index >= blockFirst_ + kBlockRecords)
        LoadBlock(index);
    const auto i = static_cast<std::size_t>(index - blockFirst_);
    blockUsed_ = i + 1;
    return block_[i];
}

// Has to follow its ReadInOrder directly: any other access in between flushes the block, and the
// record is then dropped.
void StatusFile::WriteBackLast(const XTI_REC& rec)
{
    if (blockUsed_ > 0)
        block_[blockUsed_ - 1] = rec;
}

void StatusFile::FlushInOrder()
{
    if (blockUsed_ == 0)
        return;
    // Only the records reached are written, changed or not: a pass over 10 records of an empty
    // file leaves 10 zero records, not a whole block.
    const std::size_t n = blockUsed_;
    blockUsed_ = 0;
    (void)c_.WriteAt(Offset(blockFirst_), block_.data(), n * sizeof(XTI_REC));
}

void StatusFile::LoadBlock(std::int64_t first)
{
    // Has to come before blockFirst_ changes, which tells where the old records go. It also leaves
    // blockUsed_ at 0, so the flush inside ReadBlock does not write the block being loaded.
    FlushInOrder();
    block_.resize(static_cast<std::size_t>(kBlockRecords));
    blockFirst_ = first;
    ReadBlock(first, block_.data(), block_.size());
}

} // namespace pkt
