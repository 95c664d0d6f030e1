// The ring the texts pass through from the inflate's thread to the listing:
// a ring far smaller than the pieces and the reads, so that every piece and
// every read wraps around it, gives the bytes as they were made; a read
// behind the ring goes to the file made whole; a maker without a reader
// ends.
#include <gtest/gtest.h>

#include <string>

#include "packet/message_files.hpp"
#include "platform/workers.hpp"
#include "temp_files.hpp"

namespace pkt {
namespace {

std::string Pattern(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    return s;
}

// Makes `bytes` into the stream in pieces of 1 to 11 bytes.
void Make(TextStream& stream, const std::string& bytes, bool& put)
{
    put = true;
    for (std::size_t at = 0, k = 0; at < bytes.size() && put; ++k) {
        const std::size_t n = std::min<std::size_t>(1 + k % 11, bytes.size() - at);
        put = stream.Put(bytes.data() + at, n);
        at += n;
    }
    stream.Ended();
}

TEST(TextStream, ReadsInOrderWhateverThePiecesAndTheRing)
{
    const std::string bytes = Pattern(5000);
    TextStream stream(static_cast<std::int64_t>(bytes.size()), 7);
    bool put = false;
    plat::WorkerThreads maker;
    if (maker.Start(1, [&](unsigned) { Make(stream, bytes, put); }) == 0)
        GTEST_SKIP() << "no thread";
    {
        TextFile dat(nullptr, &stream);
        EXPECT_EQ(dat.Size(), 5000);
        // Texts back to back and with gaps, shorter and longer than the ring.
        std::int64_t at = 0;
        for (std::size_t k = 0; at < 5000; ++k) {
            const std::size_t n = 1 + (k * 5) % 40;
            char buf[64];
            const std::size_t got = dat.Read(at, buf, n);
            const std::size_t want = std::min<std::size_t>(n, 5000 - static_cast<std::size_t>(at));
            ASSERT_EQ(got, want) << "at " << at;
            EXPECT_EQ(std::string(buf, got), bytes.substr(static_cast<std::size_t>(at), got));
            at += static_cast<std::int64_t>(n + k % 3 * 9);
        }
    }
    stream.ReaderDone();
    maker.Join();
    EXPECT_TRUE(put);
}

TEST(TextStream, AReadBehindTheRingReadsTheFileMadeWhole)
{
    const std::string bytes = Pattern(3000);
    const plat::FilePtr whole = testing_files::FileWith(bytes);
    TextStream stream(static_cast<std::int64_t>(bytes.size()), 16);
    int fallbacks = 0;
    stream.Fallback = [&] {
        ++fallbacks;
        stream.Cancel();
        return whole.get();
    };
    bool put = false;
    plat::WorkerThreads maker;
    if (maker.Start(1, [&](unsigned) { Make(stream, bytes, put); }) == 0)
        GTEST_SKIP() << "no thread";
    {
        TextFile dat(nullptr, &stream);
        char buf[32];
        ASSERT_EQ(dat.Read(2900, buf, 30), 30u);
        EXPECT_EQ(std::string(buf, 30), bytes.substr(2900, 30));
        // Far behind: neither the ring nor the owner's windows hold it.
        dat.Forget();
        ASSERT_EQ(dat.Read(10, buf, 20), 20u);
        EXPECT_EQ(std::string(buf, 20), bytes.substr(10, 20));
        ASSERT_EQ(dat.Read(2990, buf, 20), 10u);
        EXPECT_EQ(std::string(buf, 10), bytes.substr(2990, 10));
    }
    maker.Join();
    EXPECT_EQ(fallbacks, 1);
}

TEST(TextStream, AMakerEndsWithoutItsReader)
{
    const std::string bytes = Pattern(1000);
    for (const bool cancel : {false, true}) {
        TextStream stream(static_cast<std::int64_t>(bytes.size()), 8);
        bool put = false;
        plat::WorkerThreads maker;
        if (maker.Start(1, [&](unsigned) { Make(stream, bytes, put); }) == 0)
            GTEST_SKIP() << "no thread";
        if (cancel)
            stream.Cancel();
        else
            stream.ReaderDone();
        maker.Join();
        EXPECT_EQ(put, !cancel);
    }
}

} // namespace
} // namespace pkt
