// The linear search against the pairwise one on generated packets: the same
// output, the same marks, the same .XTI bytes (also after the run's fill-up),
// and .FTI and .DAT untouched.
#include <random>

#include "edit_dupes_fixture.hpp"
#include "packet_images.hpp"

namespace {

using dupes_test::Bytes;
using dupes_test::Packet;
using namespace pkt::testing_images;

struct Generator {
    std::mt19937 rng;
    explicit Generator(unsigned seed) : rng(seed) {}

    int Below(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
    bool Chance(int percent) { return Below(100) < percent; }

    // A few texts per packet, some only one byte apart, some around the
    // longest compared length, with high bytes, NULs and line ends.
    std::vector<std::string> Texts(bool large)
    {
        static const char alphabet[] = {' ', 'a', 'b', '\r', '\n', '\0', '\x80', '\xE4', '\xFF'};
        std::vector<std::string> texts;
        int kinds = 1 + Below(5);
        for (int k = 0; k < kinds; ++k) {
            std::size_t len;
            int pick = Below(100);
            if (large && pick < 40)
                len = static_cast<std::size_t>(65499 + Below(3));
            else if (pick < 50)
                len = static_cast<std::size_t>(Below(3));
            else
                len = static_cast<std::size_t>(1 + Below(20));
            std::string t(len, ' ');
            for (char& c : t)
                c = alphabet[Below(sizeof alphabet)];
            texts.push_back(t);
            if (!t.empty() && Chance(40)) { // a near twin: the last byte differs
                t.back() = static_cast<char>(t.back() ^ 0x01);
                texts.push_back(t);
            }
        }
        return texts;
    }

    Packet Make()
    {
        static const std::string subjects[] = {"Hello",
                                               "hello",
                                               "",
                                               "Re: Hello",
                                               std::string(72, 'S'),
                                               std::string("abc\0xyz", 7),
                                               std::string("abc\0qqq", 7)};
        Packet p;
        const bool large = Chance(15);
        std::vector<std::string> texts = Texts(large);
        std::vector<std::int32_t> copies; // .DAT offset of the last copy of each text
        int nsubjects = 1 + Below(7);

        int entries = Below(5);
        std::size_t slot = 0;
        std::int32_t messages = 0;
        for (int a = 0; a < entries; ++a) {
            if (Chance(10))
                ++slot; // an entry without messages between two with
            int count = large ? Below(10) : Below(31);
            p.totals[slot++] = static_cast<std::int16_t>(count);
            messages += count;
        }
        copies.assign(texts.size(), -1);
        for (std::int32_t m = 0; m < messages; ++m) {
            auto k = static_cast<std::size_t>(Below(static_cast<int>(texts.size())));
            const std::string& subject = subjects[Below(nsubjects)];
            const std::string& text = texts[k];
            auto len = static_cast<std::int32_t>(text.size());
            int bad = Below(100);
            if (bad < 3) // the text past the end of .DAT
                p.Header(subject, static_cast<std::int32_t>(p.dat.size()) + 7, len);
            else if (bad < 5)
                p.Header(subject, -1, len);
            else if (bad < 7)
                p.Header(subject, 0, -5);
            else if (copies[k] >= 0 && Chance(30)) // the same bytes once more
                p.Header(subject, copies[k], len);
            else {
                copies[k] = static_cast<std::int32_t>(p.dat.size());
                p.Message(subject, text);
            }
        }
        // A last text that .DAT holds only in part.
        if (!texts.empty() && Chance(10) && !p.fti.empty()) {
            const std::string& t = texts[0];
            if (t.size() > 1) {
                p.Message(subjects[0], t);
                p.dat.pop_back();
                p.fti.erase(p.fti.end() - 2 * 186, p.fti.end() - 186);
            }
        }
        // Counts larger than the .FTI, a trailing partial header, or more
        // headers than the counts.
        int cut = Below(100);
        if (cut < 10 && !p.fti.empty())
            p.fti.erase(p.fti.begin() + Below(static_cast<int>(p.fti.size())), p.fti.end());
        else if (cut < 15)
            p.Header("extra", 0, 1);

        // Status records: none, fewer than the messages, an odd byte, or all
        // and more; some marked before the run, other bits random.
        int records = Below(4) == 0 ? 0 : Below(messages + 4);
        for (int i = 0; i < records; ++i) {
            auto marks = static_cast<std::uint8_t>(rng() & ~0x08u);
            if (Chance(15))
                marks |= 0x08;
            p.Status(static_cast<std::uint8_t>(rng()), marks);
        }
        if (Chance(15))
            p.xti.push_back(static_cast<std::uint8_t>(rng() | 0x08));
        return p;
    }
};

// Every message collides: only the byte comparison tells groups apart.
std::uint64_t SameHash(const pkt::HashKey&, std::int32_t, std::string_view, const unsigned char*,
                       std::size_t)
{
    return 42;
}

void ExpectSameEffects(const Packet& p, pkt::dupes::HashFn hash, unsigned seed)
{
    dupes_test::Result want = dupes_test::RunPairwise(p);
    dupes_test::Result got = dupes_test::RunReal(p, hash);
    SCOPED_TRACE("seed " + std::to_string(seed));
    EXPECT_EQ(got.ret, 1);
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(got.err, want.err);
    EXPECT_TRUE(SameXti(got.xti, want.xti));
    EXPECT_TRUE(SameXti(dupes_test::FilledUp(got.xti, p.fti.size()),
                        dupes_test::FilledUp(want.xti, p.fti.size())));
    EXPECT_TRUE(SameFti(got.fti, p.fti));
    EXPECT_TRUE(SameBytes("DAT", got.dat, p.dat));
}

TEST(EditDupesPairwise, GeneratedPacketsGiveTheSameEffects)
{
    int marked = 0, grown = 0;
    for (unsigned seed = 1; seed <= 600; ++seed) {
        Generator g(seed);
        Packet p = g.Make();
        ExpectSameEffects(p, nullptr, seed);
        dupes_test::Result want = dupes_test::RunPairwise(p);
        marked += want.out != "0 same mails found.\n";
        grown += want.xti.size() > p.xti.size();
        if (testing::Test::HasFailure())
            break;
    }
    // The generator must reach the cases that matter.
    EXPECT_GT(marked, 150);
    EXPECT_GT(grown, 150);
}

TEST(EditDupesPairwise, CollidingHashesNeverMarkUnequalMessages)
{
    for (unsigned seed = 1000; seed <= 1200; ++seed) {
        Generator g(seed);
        ExpectSameEffects(g.Make(), SameHash, seed);
        if (testing::Test::HasFailure())
            break;
    }
}

TEST(EditDupesPairwise, LargeAreasWithManyRepeats)
{
    for (unsigned seed = 2000; seed < 2004; ++seed) {
        Generator g(seed);
        Packet p;
        std::int32_t n = 0;
        for (int a = 0; a < 3; ++a) {
            int count = 300 + g.Below(200);
            p.totals[static_cast<std::size_t>(a)] = static_cast<std::int16_t>(count);
            n += count;
        }
        for (std::int32_t m = 0; m < n; ++m)
            p.Message(g.Chance(50) ? "Re: news" : "news", "text " + std::to_string(g.Below(150)));
        for (std::int32_t m = 0; m < n / 2; ++m)
            p.Status(0, g.Chance(5) ? 0x08 : 0);
        ExpectSameEffects(p, nullptr, seed);
    }
}

} // namespace
