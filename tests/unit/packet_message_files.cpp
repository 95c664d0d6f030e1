// The owners of the message files against a model of the bytes: whatever
// order reads, writes, blocks, fill-ups and in-order passes come in (and so
// whether the cursor seeks or not), the owner reads what the model holds
// and leaves the file the model describes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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
                    ASSERT_TRUE(Same(xti.Read(i), m.Read(i)))
                        << "seed " << seed << " step " << step;
                    break;
                case 1:
                    ASSERT_TRUE(xti.Write(i, rec));
                    m.Write(i, rec);
                    break;
                case 2: {
                    XTI_REC block[5];
                    xti.ReadBlock(i, block, 5);
                    for (int k = 0; k < 5; ++k)
                        ASSERT_TRUE(Same(block[k], m.Read(i + k)))
                            << "seed " << seed << " step " << step;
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

// The headers against their bytes, across the blocks the owner holds: runs
// in file order (which the held block serves) that change records now and
// then, mixed with writes, blocks and jumps, over a file of a little more than two blocks that ends
// in a partial record.
TEST(HeaderFile, AnyOrderOfAccessGivesTheModelsBytes)
{
    constexpr std::int64_t kRecords = 1500;
    auto recordAt = [](const std::string& bytes, std::int64_t i) {
        FTI_REC r{};
        const auto at = static_cast<std::size_t>(i) * sizeof r;
        if (at < bytes.size())
            std::memcpy(&r, bytes.data() + at, std::min(sizeof r, bytes.size() - at));
        return r;
    };
    auto same = [](const FTI_REC& a, const FTI_REC& b) {
        return std::memcmp(&a, &b, sizeof a) == 0;
    };
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 rnd(seed);
        auto below = [&rnd](std::int64_t n) {
            return static_cast<std::int64_t>(rnd() % static_cast<unsigned>(n));
        };
        std::string m(kRecords * sizeof(FTI_REC) + 100, '\0');
        for (char& c : m)
            c = static_cast<char>(below(256));
        plat::FilePtr f = FileWith(m);
        HeaderFile fti(f.get());
        auto fresh = [&] {
            FTI_REC r{};
            SetField(r.subject, "subject " + std::to_string(below(1000)));
            r.msglength.set(static_cast<std::int32_t>(below(100000)));
            return r;
        };
        auto put = [&](std::int64_t i, const FTI_REC& r) {
            const auto at = static_cast<std::size_t>(i) * sizeof r;
            if (m.size() < at + sizeof r)
                m.resize(at + sizeof r, '\0');
            std::memcpy(m.data() + at, &r, sizeof r);
        };
        std::int64_t next = 0;
        for (int step = 0; step < 400; ++step) {
            const std::int64_t whole = static_cast<std::int64_t>(m.size() / sizeof(FTI_REC));
            switch (below(8)) {
            case 0:
                next = below(whole + 3); // a jump, past the end too
                break;
            case 4: {
                FTI_REC r{};
                const std::int64_t i = below(whole + 2);
                ASSERT_EQ(fti.ReadAside(i, r), i < whole) << "seed " << seed << " step " << step;
                ASSERT_TRUE(same(r, recordAt(m, i))) << "seed " << seed << " step " << step;
                break;
            }
            case 1: {
                const FTI_REC r = fresh();
                const std::int64_t i = below(whole + 2);
                ASSERT_TRUE(fti.Write(i, r));
                put(i, r);
                break;
            }
            case 2: {
                FTI_REC block[4];
                const std::int64_t i = below(whole + 2);
                const std::int64_t got = fti.ReadBlock(i, block, 4);
                ASSERT_EQ(got, std::clamp<std::int64_t>(whole - i, 0, 4))
                    << "seed " << seed << " step " << step;
                for (std::int64_t k = 0; k < got; ++k)
                    ASSERT_TRUE(same(block[k], recordAt(m, i + k)))
                        << "seed " << seed << " step " << step;
                break;
            }
            case 3: {
                const FTI_REC block[3] = {fresh(), fresh(), fresh()};
                const std::int64_t i = below(whole + 1);
                ASSERT_TRUE(fti.WriteBlock(i, block, 3));
                for (std::int64_t k = 0; k < 3; ++k)
                    put(i + k, block[k]);
                break;
            }
            default:
                // A stretch in file order, numbering as it goes now and then.
                for (std::int64_t k = below(40); k > 0; --k, ++next) {
                    FTI_REC r{};
                    const bool got = fti.Read(next, r);
                    ASSERT_EQ(got, next < whole) << "seed " << seed << " step " << step;
                    ASSERT_TRUE(same(r, recordAt(m, next))) << "seed " << seed << " step " << step;
                    if (got && below(3) == 0) {
                        r.msgnum.set(static_cast<std::uint16_t>(below(65536)));
                        if (below(2) == 0)
                            ASSERT_TRUE(fti.Write(next, r));
                        else
                            fti.Change(next, r);
                        put(next, r);
                    }
                }
                break;
            }
            ASSERT_EQ(fti.Count(), static_cast<std::int64_t>(m.size() / sizeof(FTI_REC)));
        }
        ASSERT_TRUE(fti.Flush());
        EXPECT_EQ(Contents(f.get()), m) << "seed " << seed;
    }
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

// Reads and views at any offset and of any length (in order, looking back,
// jumping far ahead, across the held window's end and the file's), mixed
// with appends, on a file of several windows: each gives the file's bytes.
TEST(TextFile, ReadsInAnyOrderGiveTheFilesBytes)
{
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937 rnd(seed);
        auto below = [&rnd](std::int64_t n) {
            return static_cast<std::int64_t>(rnd() % static_cast<unsigned>(n));
        };
        std::string m(static_cast<std::size_t>(400000 + below(1000)), '\0');
        for (char& c : m)
            c = static_cast<char>(below(256));
        plat::FilePtr f = FileWith(m);
        if (seed % 2 == 0)
            (void)std::setvbuf(f.get(), nullptr, _IONBF, 0); // as a run opens .DAT
        TextFile dat(f.get());
        std::int64_t at = 0;
        std::vector<char> buf;
        for (int step = 0; step < 3000; ++step) {
            switch (below(12)) {
            case 0:
                at = below(static_cast<std::int64_t>(m.size()) + 10); // anywhere, past the end too
                break;
            case 1:
                at = std::max<std::int64_t>(0, at - below(200000)); // back
                break;
            case 2:
                if (seed > 3) { // appends, read back at once or later
                    const std::string more(static_cast<std::size_t>(1 + below(3000)),
                                           static_cast<char>(step));
                    ASSERT_TRUE(dat.Append(more.data(), more.size()));
                    m += more;
                }
                break;
            default:
                break;
            }
            const std::int64_t size = static_cast<std::int64_t>(m.size());
            const std::size_t n =
                static_cast<std::size_t>(below(10) == 0 ? 1 + below(200000) : 1 + below(3000));
            buf.assign(n, '\x55');
            std::size_t got = 0;
            if (below(2) == 0) {
                got = dat.Read(at, buf.data(), n);
            } else {
                const std::string_view v = dat.View(at, n);
                std::copy(v.begin(), v.end(), buf.begin());
                got = v.size();
            }
            const std::size_t want =
                at < size ? std::min<std::size_t>(n, static_cast<std::size_t>(size - at)) : 0;
            ASSERT_EQ(got, want) << "seed " << seed << " step " << step << " at " << at;
            ASSERT_EQ(std::string(buf.data(), got),
                      m.substr(static_cast<std::size_t>(std::min(at, size)), got))
                << "seed " << seed << " step " << step << " at " << at;
            at += static_cast<std::int64_t>(got) + (below(4) == 0 ? below(5000) : 0);
        }
        EXPECT_EQ(Contents(f.get()), m) << "seed " << seed;
    }
}

} // namespace
} // namespace pkt
