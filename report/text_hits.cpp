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
            // No larger than the file: a small packet's texts need not
            // clear a whole window of pages first.
            const auto window = static_cast<std::size_t>(
                std::clamp<std::int64_t>(datSize_, 1, static_cast<std::int64_t>(kWindow)));
            const std::size_t want = std::max(n, window);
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
          work_(static_cast<std::size_t>(chunks_),
                [this](std::size_t c, unsigned slot) { Do(static_cast<std::int64_t>(c), slot); })
{
    // Texts of a small packet are searched here: a thread would cost more
    // than the search.
    constexpr std::int64_t kThreadedTexts = std::int64_t{1} << 20;
    const unsigned n =
        datSize_ < kThreadedTexts ? 0u : plat::WorkerCount(8, static_cast<std::size_t>(chunks_));
    readers_.resize(n + 1);
    (void)work_.Start(n);
}

TextHits::~TextHits() = default;

void TextHits::Do(std::int64_t c, unsigned slot)
{
    std::unique_ptr<Reader>& r = readers_[slot];
    if (!r)
        r = std::make_unique<Reader>(ffti_, fdat_, datSize_);
    const std::int64_t from = c * kChunk, to = std::min(count_, from + kChunk);
    for (std::int64_t i = from; i < to; ++i) {
        if (work_.Stopping())
            return; // only the destructor stops, and then nobody asks
        FTI_REC rec;
        if (r->Header(i, rec) &&
            TextHolds(*r, datSize_, rec.msgptr.get(), rec.msglength.get(), needle_))
            bits_[static_cast<std::size_t>(i / 64)] |= std::uint64_t{1} << (i % 64);
    }
}

bool TextHits::Hit(std::int64_t index)
{
    // The scan asks in order: the scheduler is asked once a chunk.
    const std::int64_t c = index / kChunk;
    if (c != ready_) {
        work_.Take(static_cast<std::size_t>(c));
        ready_ = c;
    }
    return (bits_[static_cast<std::size_t>(index / 64)] >> (index % 64)) & 1;
}

} // namespace pkt
