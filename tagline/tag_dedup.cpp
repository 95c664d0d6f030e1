#include "tagline/tag_dedup.hpp"

#include <cstring>
#include <memory>
#include <vector>

#include "packet/keyed_hash.hpp"
#include "packet/sink.hpp"
#include "platform/canonical.hpp"
#include "platform/fileio.hpp"
#include "platform/paths.hpp"
#include "platform/sync.hpp"
#include "tagline/line_set.hpp"
#include "tagline/tag_file.hpp"

namespace pkt {

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20; // read buffer
constexpr std::size_t kPiece = std::size_t{1} << 16; // compare and copy steps
constexpr std::size_t kFlushAt = std::size_t{1} << 20;

std::size_t PieceOf(std::uint64_t left)
{
    return left < kPiece ? static_cast<std::size_t>(left) : kPiece;
}

// One pass over the tag-line file. The first repeated line decides that the
// file changes; only then is the new file begun, with the bytes before that
// line copied unchanged, so a file without repeats is never written.
class TagDedup {
public:
    static constexpr std::uint64_t kNoHarvest = ~std::uint64_t{0};

    // Lines from `fresh` on are this run's harvest: each one that is not a
    // repeat is announced as a line the file gains.
    TagDedup(Context& ctx, std::FILE* src, std::string target, std::uint64_t fresh = kNoHarvest)
            : ctx_(ctx), src_(src), target_(std::move(target)), fresh_(fresh),
              buf_(std::make_unique_for_overwrite<char[]>(kBlock)),
              a_(std::make_unique_for_overwrite<char[]>(kPiece)),
              b_(std::make_unique_for_overwrite<char[]>(kPiece))
    {}

    bool Run();
    bool Changed() const { return out_ != nullptr; }
    plat::FilePtr TakeOut() { return std::move(out_); }
    const std::string& OutName() const { return outName_; }
    const std::string& Error() const { return error_; }
    bool IsUnreadable() const { return unreadable_; }
    std::uint64_t Repeats() const { return repeats_; }

private:
    bool EndLine(std::uint64_t off, std::uint64_t len, std::uint64_t hash);
    const char* Bytes(std::uint64_t off, std::size_t n, char* scratch);
    std::uint64_t EndOf(std::uint64_t off, std::uint64_t len);
    bool SameBytes(const LineRef& earlier, std::uint64_t off, std::uint64_t len);
    bool BeginOut(std::uint64_t upTo);
    bool Emit(std::uint64_t off, std::uint64_t len);
    bool FlushOut();
    bool Announce(std::uint64_t off, std::uint64_t len);
    void Progress(std::uint64_t pos);
    bool Unreadable()
    {
        unreadable_ = true;
        return false;
    }
    bool Fail(std::string what)
    {
        if (error_.empty())
            error_ = std::move(what);
        return false;
    }

    Context& ctx_;
    std::FILE* src_;
    std::string target_;
    std::uint64_t fresh_;
    // Not cleared when made: only bytes read into them are ever looked at.
    std::unique_ptr<char[]> buf_;
    std::uint64_t bufOff_ = 0; // file offset of buf_[0]
    std::size_t have_ = 0; // bytes held in buf_
    std::unique_ptr<char[]> a_, b_; // scratch for bytes that are not in buf_
    LineSet lines_;
    std::int64_t size_ = 0;
    plat::FilePtr out_;
    std::string outName_;
    std::string pending_; // new content not yet handed to out_
    std::string error_;
    bool unreadable_ = false;
    bool keepOld_ = false; // the file may not be written, so it stays as it was
    std::uint64_t repeats_ = 0;
};

void TagDedup::Progress(std::uint64_t pos)
{
    ctx_.Out().TagProgress(ctx_, pos, size_);
}

const char* TagDedup::Bytes(std::uint64_t off, std::size_t n, char* scratch)
{
    if (off >= bufOff_ && off + n <= bufOff_ + have_)
        return buf_.get() + (off - bufOff_);
    if (plat::ReadAt(src_, static_cast<std::int64_t>(off), scratch, n) != n)
        return nullptr;
    return scratch;
}

// The length of a line's end: 2 for CR LF, 1 for LF, 0 for a last line
// without one (or one that cannot be read now).
std::uint64_t TagDedup::EndOf(std::uint64_t off, std::uint64_t len)
{
    if (len == 0)
        return 0;
    const std::size_t n = len >= 2 ? 2 : 1;
    const char* p = Bytes(off + len - n, n, a_.get());
    if (p == nullptr || p[n - 1] != '\n')
        return 0;
    return n == 2 && p[0] == '\r' ? 2 : 1;
}

// Lines are the same when their texts are and both have a line end or
// neither has: CR LF and LF count as one line end, since a file from DOS
// and the lines harvested here may differ only in that.
bool TagDedup::SameBytes(const LineRef& earlier, std::uint64_t off, std::uint64_t len)
{
    const std::uint64_t endA = EndOf(earlier.Off(), earlier.Len());
    const std::uint64_t endB = EndOf(off, len);
    if ((endA == 0) != (endB == 0) || earlier.Len() - endA != len - endB)
        return false;
    len -= endB;
    for (std::uint64_t done = 0; done < len;) {
        const std::size_t n = PieceOf(len - done);
        const char* x = Bytes(earlier.Off() + done, n, a_.get());
        const char* y = Bytes(off + done, n, b_.get());
        if (x == nullptr || y == nullptr)
            return false; // unreadable now: keeping the line loses nothing
        if (std::memcmp(x, y, n) != 0)
            return false;
        done += n;
    }
    return true;
}

bool TagDedup::FlushOut()
{
    if (!pending_.empty() &&
        std::fwrite(pending_.data(), 1, pending_.size(), out_.get()) != pending_.size())
        return Fail(plat::LastErrorText());
    pending_.clear();
    return true;
}

bool TagDedup::BeginOut(std::uint64_t upTo)
{
    // The rename would replace a file that may not be written to; such a
    // file is read to its end and left as it was, without a message. (A
    // harvest was appended to a file that could be written.)
    if (fresh_ == kNoHarvest && !plat::FilePtr{plat::OpenHostFile(target_, "r+b")}) {
        keepOld_ = true;
        return true;
    }
    out_.reset(plat::CreateFileBeside(target_, outName_));
    if (!out_)
        return Fail(plat::LastErrorText());
    (void)plat::CopyPermissions(target_, out_.get());
    for (std::uint64_t done = 0; done < upTo;) {
        const std::size_t n = PieceOf(upTo - done);
        if (plat::ReadAt(src_, static_cast<std::int64_t>(done), a_.get(), n) != n)
            return Unreadable();
        if (std::fwrite(a_.get(), 1, n, out_.get()) != n)
            return Fail(plat::LastErrorText());
        done += n;
    }
    return true;
}

bool TagDedup::Emit(std::uint64_t off, std::uint64_t len)
{
    for (std::uint64_t done = 0; done < len;) {
        const std::size_t n = PieceOf(len - done);
        const char* p = Bytes(off + done, n, a_.get());
        if (p == nullptr)
            return Unreadable();
        pending_.append(p, n);
        done += n;
        if (pending_.size() >= kFlushAt && !FlushOut())
            return false;
    }
    return true;
}

bool TagDedup::Announce(std::uint64_t off, std::uint64_t len)
{
    std::string line(static_cast<std::size_t>(len), '\0');
    if (plat::ReadAt(src_, static_cast<std::int64_t>(off), line.data(), line.size()) != line.size())
        return false;
    ctx_.Out().TagLine(ctx_, line);
    return true;
}

bool TagDedup::EndLine(std::uint64_t off, std::uint64_t len, std::uint64_t hash)
{
    const bool fresh =
        lines_.FindOrAdd(hash, off, len, [&](const LineRef& r) { return SameBytes(r, off, len); });
    Progress(off + len);
    if (!fresh)
        ++repeats_;
    else if (off >= fresh_ && !Announce(off, len))
        return Unreadable();
    if (keepOld_)
        return true;
    if (fresh)
        return Changed() ? Emit(off, len) : true;
    return Changed() ? true : BeginOut(off);
}

bool TagDedup::Run()
{
    size_ = plat::FileSize(src_);
    std::uint64_t lineOff = 0;
    std::size_t pos = 0;
    // Keyed per run: lines from packets must not be able to share one slot.
    const HashKey key = NewHashKey();
    KeyedHash hash(key);
    bool heldCr = false; // a CR ended the last piece hashed and is not hashed yet
    for (;;) {
        if (pos == have_) {
            // Keep the unfinished line in the buffer while it is short; a
            // longer one is hashed as it passes and re-read when needed.
            const std::uint64_t next = bufOff_ + have_;
            std::size_t keep = 0;
            if (lineOff >= bufOff_ && next - lineOff <= kBlock / 2) {
                keep = static_cast<std::size_t>(next - lineOff);
                std::memmove(buf_.get(), buf_.get() + (lineOff - bufOff_), keep);
            }
            bufOff_ = next - keep;
            have_ = keep;
            pos = keep;
            const std::size_t got = std::fread(buf_.get() + have_, 1, kBlock - have_, src_);
            if (got == 0) {
                // A file that cannot be read is left alone, as a missing
                // one is.
                if (std::ferror(src_) != 0)
                    return Unreadable();
                break;
            }
            have_ += got;
        }
        const char* from = buf_.get() + pos;
        const auto* nl = static_cast<const char*>(std::memchr(from, '\n', have_ - pos));
        const std::size_t stop =
            nl == nullptr ? have_ : static_cast<std::size_t>(nl - buf_.get()) + 1;
        // The text is hashed without its line end, then one LF stands for
        // it, CR LF or LF; a CR at the end of a piece waits for the next.
        std::size_t n = stop - pos - (nl != nullptr ? 1 : 0);
        if (heldCr && !(nl != nullptr && n == 0))
            hash.Update("\r", 1);
        heldCr = n > 0 && from[n - 1] == '\r';
        hash.Update(from, heldCr ? n - 1 : n);
        pos = stop;
        if (nl != nullptr) {
            heldCr = false;
            hash.Update("\n", 1);
            const std::uint64_t end = bufOff_ + pos;
            if (!EndLine(lineOff, end - lineOff, hash.Final()))
                return false;
            lineOff = end;
            hash = KeyedHash(key);
        }
    }
    if (heldCr)
        hash.Update("\r", 1);
    // A last line without a line end is a line of its own.
    const std::uint64_t end = bufOff_ + have_;
    if (end > lineOff && !EndLine(lineOff, end - lineOff, hash.Final()))
        return false;
    return !Changed() || FlushOut();
}

struct TagRewrite {
    std::unique_ptr<TagDedup> dedup;
    plat::FilePtr src;
    std::string target; // the file the new content replaces
    bool ok = false;
};

// Reads the tag-line file and keeps each distinct line once, in the new
// file beside it. Without a readable file there is nothing to do.
TagRewrite ReadTagLine(Context& ctx, const std::string& fn)
{
    TagRewrite rw;
    if (fn.empty())
        return rw;
    // The same file the option pass opened: the name as typed.
    const std::string host = plat::HostPath(fn);
    rw.src.reset(plat::OpenHostFile(host, "rb"));
    if (!rw.src)
        return rw;
    // Through a link the rewrite replaces the file the link leads to.
    rw.target = plat::CanonicalPath(host);
    if (rw.target.empty())
        rw.target = host;
    rw.dedup = std::make_unique<TagDedup>(ctx, rw.src.get(), rw.target);
    rw.ok = rw.dedup->Run();
    return rw;
}

// Puts the new content in place, only once it is complete and on the disk;
// on any failure the old file stays as it was and one line says so.
int WriteTagLine(Context& ctx, const std::string& fn, TagRewrite& rw)
{
    if (!rw.dedup)
        return 0;
    TagDedup& d = *rw.dedup;
    const bool changed = d.Changed(); // TakeOut below leaves d without its new file
    std::string error = d.Error();
    bool ok = rw.ok;
    // An interrupted run leaves the file as it was.
    if (ok && d.Changed() && plat::Interrupted() != 0) {
        rw.src.reset();
        (void)plat::RemoveFile(d.OutName());
        return 0;
    }
    if (ok && d.Changed()) {
        plat::FilePtr out = d.TakeOut();
        const bool synced = plat::SyncFile(out.get());
        if (!synced)
            error = plat::LastErrorText();
        const bool closed = std::fclose(out.release()) == 0;
        if (synced && !closed)
            error = plat::LastErrorText();
        ok = synced && closed;
        if (ok && !plat::RenameFile(d.OutName(), rw.target)) {
            ok = false;
            error = plat::LastErrorText();
        } else if (ok && !plat::SyncDirOf(rw.target)) {
            // Renamed, but the new name may not survive a power cut.
            ctx.io.con.Print(stderr, "Error Write %s: %s\n", fn.c_str(),
                             plat::LastErrorText().c_str());
            ctx.Fail(kExitWrite);
            return 0;
        }
    }
    rw.src.reset();
    if (!ok && d.IsUnreadable()) {
        if (!d.OutName().empty())
            (void)plat::RemoveFile(d.OutName());
        return 0;
    }
    if (!ok) {
        if (!d.OutName().empty() && plat::FileExists(d.OutName()))
            (void)plat::RemoveFile(d.OutName());
        SayTagFileFailed(ctx, fn, error);
        return 0;
    }
    if (changed)
        ctx.Out().TagRepeats(ctx, d.Repeats());
    return 1;
}

// Syncs a finished file, renames it over `target` and syncs the folder.
bool PutInPlace(std::FILE* f, const std::string& from, const std::string& target,
                std::string& error)
{
    const bool synced = plat::SyncFile(f);
    if (!synced)
        error = plat::LastErrorText();
    const bool closed = std::fclose(f) == 0;
    if (synced && !closed)
        error = plat::LastErrorText();
    if (!synced || !closed)
        return false;
    if (!plat::RenameFile(from, target)) {
        error = plat::LastErrorText();
        return false;
    }
    // Renamed, but the new name survives a power cut only once its folder
    // is on the disk too.
    if (!plat::SyncDirOf(target)) {
        error = plat::LastErrorText();
        return false;
    }
    return true;
}

// The run's copy with its harvest becomes the tag-line file, without the
// repeats when the file is the one to de-duplicate.
void CommitTagFile(Context& ctx, bool dedup)
{
    const std::string copy = ctx.io.ftagNew;
    plat::FilePtr src{plat::OpenHostFile(copy, "rb")};
    if (!src) {
        TagFileFailed(ctx, plat::LastErrorText());
        return;
    }
    const auto from = static_cast<std::uint64_t>(ctx.io.ftagOldSize);
    if (!dedup) {
        std::string error;
        if (!PutInPlace(src.release(), copy, ctx.io.ftagTarget, error))
            TagFileFailed(ctx, error);
        ctx.io.ftagNew.clear();
        return;
    }
    TagDedup d(ctx, src.get(), ctx.io.ftagTarget, from);
    const bool ok = d.Run();
    if (plat::Interrupted() != 0 || !ok) {
        if (!d.OutName().empty())
            (void)plat::RemoveFile(d.OutName());
        if (plat::Interrupted() != 0) {
            (void)plat::RemoveFile(copy);
            ctx.io.ftagNew.clear();
        } else {
            TagFileFailed(ctx, d.Error().empty() ? plat::LastErrorText() : d.Error());
        }
        return;
    }
    std::string error;
    bool placed = false;
    const bool changed = d.Changed(); // TakeOut below leaves d without its new file
    if (changed) {
        placed = PutInPlace(d.TakeOut().release(), d.OutName(), ctx.io.ftagTarget, error);
        if (!placed)
            (void)plat::RemoveFile(d.OutName());
        src.reset();
        (void)plat::RemoveFile(copy);
    } else {
        placed = PutInPlace(src.release(), copy, ctx.io.ftagTarget, error);
    }
    if (!placed) {
        TagFileFailed(ctx, error);
        return;
    }
    ctx.io.ftagNew.clear();
    if (changed)
        ctx.Out().TagRepeats(ctx, d.Repeats());
}

} // namespace

void DedupTagFile(Context& ctx)
{
    plat::IgnoreFileSizeSignal();
    if (ctx.io.ftagFailed)
        return;
    // An interrupted run leaves the file as it was.
    if (plat::Interrupted() != 0) {
        DropTagCopy(ctx);
        return;
    }
    if (!ctx.io.ftagNew.empty()) {
        const std::string& name = ctx.set.TagFile;
        const bool same =
            !name.empty() &&
            (name == ctx.io.ftagName || plat::SameFile(plat::HostPath(name), ctx.io.ftagTarget));
        plat::FilePtr probe{plat::OpenHostFile(ctx.io.ftagNew, "rb")};
        const bool grew = probe && plat::FileSize(probe.get()) > ctx.io.ftagOldSize;
        probe.reset();
        if (grew) {
            CommitTagFile(ctx, same);
            if (same || ctx.io.ftagFailed)
                return;
        } else {
            // Nothing harvested: the file itself is what there is to sort out.
            (void)plat::RemoveFile(ctx.io.ftagNew);
            ctx.io.ftagNew.clear();
        }
    }
    TagRewrite rw = ReadTagLine(ctx, ctx.set.TagFile);
    (void)WriteTagLine(ctx, ctx.set.TagFile, rw);
}

} // namespace pkt
