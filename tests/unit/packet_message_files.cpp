// The owners of the message files against a model of the bytes: whatever
// order reads, writes, blocks, fill-ups and in-order passes come in (and so
// whether the cursor seeks or not), the owner reads what the model holds
// and leaves the file the model describes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "packet/message_files.hpp"
#include "temp_files.hpp"

namespace pkt {
namespace {

using testing_files::Contents;
using testing_files::FileWith;

// The status file as bytes: records past the end read as zeros, writes and
// fill-ups extend it with zeros.
struct Model {
    std::string bytes;

    XTI_REC Read(std::int64_t i) const
    {
        XTI_REC r{};
        const auto at = static_cast<std::size_t>(2 * i);
        if (at < bytes.size())
            r.flags = static_cast<tBYTE>(bytes[at]);
        if (at + 1 < bytes.size())
            r.marks = static_cast<tBYTE>(bytes[at + 1]);
        return r;
    }
    void Write(std::int64_t i, const XTI_REC& r)
    {
        const auto at = static_cast<std::size_t>(2 * i);
        if (bytes.size() < at + 2)
            bytes.resize(at + 2, '\0');
        bytes[at] = static_cast<char>(r.flags);
        bytes[at + 1] = static_cast<char>(r.marks);
    }
};

bool Same(const XTI_REC& a, const XTI_REC& b)
{
    return a.flags == b.flags && a.marks == b.marks;
}

TEST(StatusFile, AnyOrderOfAccessGivesTheModelsBytes)
{
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rnd(seed);
        auto below = [&rnd](int n) { return static_cast<int>(rnd() % static_cast<unsigned>(n)); };
        Model m;
        m.bytes.resize(static_cast<std::size_t>(below(41)), '\0'); // odd sizes too
        for (char& c : m.bytes)
            c = static_cast<char>(below(256));
        plat::FilePtr f = FileWith(m.bytes);
        {
            StatusFile xti(f.get());
            for (int step = 0; step < 200; ++step) {
                const std::int64_t i = below(30);
                const XTI_REC rec{static_cast<tBYTE>(below(256)), static_cast<tBYTE>(below(256))};
                // In-order passes come often, so that one often starts
                // inside the block the last one held.
                switch (std::min(below(10), 6)) {
                case 0:
                    ASSERT_TRUE(Same(xti.Read(i), m.Read(i))) << "seed " << seed << " step " << step;
                    break;
                case 1:
                    ASSERT_TRUE(xti.Write(i, rec));
                    m.Write(i, rec);
                    break;
                case 2: {
                    XTI_REC block[5];
                    xti.ReadBlock(i, block, 5);
                    for (int k = 0; k < 5; ++k)
                        ASSERT_TRUE(Same(block[k], m.Read(i + k))) << "seed " << seed << " step " << step;
                    break;
                }
                case 3: {
                    const XTI_REC block[3] = {rec, rec, rec};
                    ASSERT_TRUE(xti.WriteBlock(i, block, 3));
                    for (int k = 0; k < 3; ++k)
                        m.Write(i + k, rec);
                    break;
                }
                case 4:
                    ASSERT_TRUE(xti.FillUp(i));
                    if (m.bytes.size() < static_cast<std::size_t>(2 * i))
                        m.bytes.resize(static_cast<std::size_t>(2 * i), '\0');
                    break;
                case 5:
                    ASSERT_EQ(xti.Size(), static_cast<std::int64_t>(m.bytes.size()));
                    break;
                case 6:
                    // An in-order pass over a few records that changes each;
                    // held records count as written once the pass leaves them.
                    for (std::int64_t k = i; k < i + below(6); ++k) {
                        XTI_REC r = xti.ReadInOrder(k);
                        ASSERT_TRUE(Same(r, m.Read(k))) << "seed " << seed << " step " << step;
                        r.flags = static_cast<tBYTE>(r.flags ^ 0x08);
                        xti.WriteBackLast(r);
                        m.Write(k, r);
                    }
                    break;
                }
            }
        }
        EXPECT_EQ(Contents(f.get()), m.bytes) << "seed " << seed;
    }
}

TEST(HeaderFile, RecordsByPositionAndTheWholeCount)
{
    FTI_REC a{}, b{};
    SetField(a.subject, "first");
    SetField(b.subject, "second");
    std::string bytes(reinterpret_cast<const char*>(&a), sizeof a);
    bytes += std::string(100, 'x'); // a partial second record
    plat::FilePtr f = FileWith(bytes);
    HeaderFile fti(f.get());
    EXPECT_EQ(fti.Count(), 1);
    FTI_REC got{};
    EXPECT_FALSE(fti.Read(1, got));
    ASSERT_TRUE(fti.Read(0, got));
    EXPECT_EQ(FieldView(got.subject), "first");
    // Written in place after a read of the record before: then read back.
    ASSERT_TRUE(fti.Write(1, b));
    ASSERT_TRUE(fti.Read(1, got));
    EXPECT_EQ(FieldView(got.subject), "second");
    EXPECT_EQ(fti.Count(), 2);
    EXPECT_EQ(Contents(f.get()).size(), 2 * sizeof(FTI_REC));
}

TEST(TextFile, TextsClippedOrHeldWhole)
{
    plat::FilePtr f = FileWith("0123456789");
    TextFile dat(f.get());
    struct Case {
        std::int32_t ptr, len;
        std::int64_t held;
        bool whole;
    } cases[] = {
        {0, 10, 10, true}, {5, 10, 5, false}, {-1, 5, 0, false}, {3, -2, 0, false},
        {10, 0, 0, true},  {11, 0, 0, false}, {9, 1, 1, true},   {0, 0x7fffffff, 10, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dat.Held(c.ptr, c.len), c.held) << c.ptr << "," << c.len;
        EXPECT_EQ(dat.HoldsWhole(c.ptr, c.len), c.whole) << c.ptr << "," << c.len;
    }
    // Reads at offsets in any order; past the end nothing.
    char buf[4] = {};
    EXPECT_EQ(dat.Read(6, buf, 4), 4u);
    EXPECT_EQ(std::string(buf, 4), "6789");
    EXPECT_EQ(dat.Read(2, buf, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "234");
    EXPECT_EQ(dat.Read(8, buf, 4), 2u);
    EXPECT_EQ(dat.Read(5, buf, 1), 1u);
    EXPECT_EQ(buf[0], '5');
}

} // namespace
} // namespace pkt
