#include "report/text_hits.hpp"

#include <algorithm>
#include <string_view>

#include "platform/files.hpp"

namespace pkt {

// A worker's windows: a block of headers and a stretch of texts, read at
// offsets so that no stream position is shared. Not the owners of
// message_files.hpp with AtOffsets, as the duplicate search uses: their
// 128 KiB windows copy a text's start over, which makes the search of a large
// packet slower (the bench row "search matching nothing").
class TextHits::Reader {
public:
    Reader(std::FILE* ffti, std::FILE* fdat, std::int64_t datSize)
            : ffti_(ffti), fdat_(fdat), datSize_(datSize)
    {}

    // Header `index`; false when the file does not hold all of it.
    bool Header(std::int64_t index, FTI_REC& rec)
    {
        if (index < ftiFirst_ || index >= ftiFirst_ + ftiHeld_) {
            fti_.resize(kHeaders);
            ftiFirst_ = index;
            const std::int64_t got =
                plat::ReadStreamAt(ffti_, index * kRecord, fti_.data(), kHeaders * kRecord);
            ftiHeld_ = got > 0 ? got / kRecord : 0;
            if (ftiHeld_ == 0)
                return false;
        }
        rec = fti_[static_cast<std::size_t>(index - ftiFirst_)];
        return true;
    }

    // n bytes of .DAT from `offset` on, fewer where it ends: from the
    // window, which moves to `offset` when they are not all in it.
    std::string_view View(std::int64_t offset, std::size_t n)
    {
        const std::int64_t end = offset + static_cast<std::int64_t>(n);
        if (offset < datAt_ || end > datAt_ + datHeld_) {
            const std::size_t want = std::max(n, kWindow);
            if (dat_.size() < want)
                dat_.resize(want);
            const auto wanted = static_cast<std::size_t>(
                std::clamp<std::int64_t>(datSize_ - offset, 0, static_cast<std::int64_t>(want)));
            const std::int64_t got =
                wanted > 0 ? plat::ReadStreamAt(fdat_, offset, dat_.data(), wanted) : 0;
            datAt_ = offset;
            datHeld_ = got > 0 ? got : 0;
        }
        const std::int64_t have = std::min(end, datAt_ + datHeld_) - offset;
        return {dat_.data() + (offset - datAt_),
                static_cast<std::size_t>(std::max<std::int64_t>(have, 0))};
    }

private:
    static constexpr std::int64_t kRecord = sizeof(FTI_REC);
    static constexpr std::int64_t kHeaders = 512;
    static constexpr std::size_t kWindow = std::size_t{256} << 10;

    std::FILE* ffti_;
    std::FILE* fdat_;
    std::int64_t datSize_;
    std::vector<FTI_REC> fti_;
    std::int64_t ftiFirst_ = 0, ftiHeld_ = 0;
    std::vector<char> dat_;
    std::int64_t datAt_ = 0, datHeld_ = 0;
};

TextHits::TextHits(std::FILE* ffti, std::int64_t count, std::FILE* fdat, std::int64_t datSize,
                   const FoldedNeedle& needle)
        : ffti_(ffti), fdat_(fdat), count_(std::max<std::int64_t>(count, 0)), datSize_(datSize),
          needle_(needle), chunks_((count_ + kChunk - 1) / kChunk),
          bits_(static_cast<std::size_t>((count_ + 63) / 64)),
          done_(std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(chunks_)))
{
    for (std::int64_t c = 0; c < chunks_; ++c)
        done_[static_cast<std::size_t>(c)].store(false, std::memory_order_relaxed);
    const unsigned n = plat::WorkerCount(8, static_cast<std::size_t>(chunks_));
    (void)workers_.Start(n, [this](unsigned) { Work(); });
}

TextHits::~TextHits()
{
    stop_.store(true);
    workers_.Join();
}

void TextHits::Work()
{
    Reader r(ffti_, fdat_, datSize_);
    while (!stop_.load(std::memory_order_relaxed)) {
        const std::int64_t c = next_.fetch_add(1);
        if (c >= chunks_)
            return;
        Do(c, r);
    }
}

void TextHits::Do(std::int64_t c, Reader& r)
{
    const std::int64_t from = c * kChunk, to = std::min(count_, from + kChunk);
    for (std::int64_t i = from; i < to; ++i) {
        if (stop_.load(std::memory_order_relaxed))
            return; // only the destructor stops, and then nobody asks
        FTI_REC rec;
        if (r.Header(i, rec) &&
            TextHolds(r, datSize_, rec.msgptr.get(), rec.msglength.get(), needle_))
            bits_[static_cast<std::size_t>(i / 64)] |= std::uint64_t{1} << (i % 64);
    }
    done_[static_cast<std::size_t>(c)].store(true, std::memory_order_release);
    {
        // Taken so that a waiting scan cannot miss the notification.
        std::lock_guard<std::mutex> lk(m_);
    }
    cv_.notify_all();
}

bool TextHits::Hit(std::int64_t index)
{
    const std::int64_t c = index / kChunk;
    std::atomic<bool>& done = done_[static_cast<std::size_t>(c)];
    while (!done.load(std::memory_order_acquire)) {
        // Rather than wait, the scan searches the next chunk nobody has
        // taken (all of them when no worker started).
        std::int64_t n = next_.load();
        if (n < chunks_) {
            if (next_.compare_exchange_weak(n, n + 1)) {
                if (!own_)
                    own_ = std::make_unique<Reader>(ffti_, fdat_, datSize_);
                Do(n, *own_);
            }
            continue;
        }
        std::unique_lock<std::mutex> lk(m_);
        cv_.wait(lk, [&] { return done.load(std::memory_order_acquire); });
    }
    return (bits_[static_cast<std::size_t>(index / 64)] >> (index % 64)) & 1;
}

} // namespace pkt
