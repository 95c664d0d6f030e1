// The keyed hash: the reference vectors of SipHash-2-4, and pieces of any
// size giving the hash of the whole.
#include <gtest/gtest.h>

#include <string>

#include "packet/keyed_hash.hpp"

namespace pkt {
namespace {

HashKey ReferenceKey()
{
    // The key 00 01 02 ... 0f of the reference vectors.
    return HashKey{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
}

std::string Counting(std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>(i));
    return s;
}

TEST(KeyedHash, MatchesTheReferenceVectors)
{
    const std::pair<std::size_t, std::uint64_t> vectors[] = {
        {0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL},  {7, 0xab0200f58b01d137ULL},
        {8, 0x93f5f5799a932462ULL}, {15, 0xa129ca6149be45e5ULL},
    };
    for (const auto& [len, want] : vectors) {
        SipHash<2, 4> h(ReferenceKey());
        const std::string msg = Counting(len);
        h.Update(msg.data(), msg.size());
        EXPECT_EQ(h.Final(), want) << "length " << len;
    }
}

TEST(KeyedHash, PiecesGiveTheHashOfTheWhole)
{
    const std::string msg = Counting(100);
    KeyedHash whole(ReferenceKey());
    whole.Update(msg.data(), msg.size());
    for (std::size_t cut : {0, 1, 7, 8, 9, 63, 99}) {
        KeyedHash parts(ReferenceKey());
        parts.Update(msg.data(), cut);
        parts.Update(msg.data() + cut, msg.size() - cut);
        EXPECT_EQ(parts.Final(), whole.Final()) << "cut at " << cut;
    }
    KeyedHash other(HashKey{1, 2});
    other.Update(msg.data(), msg.size());
    EXPECT_NE(other.Final(), whole.Final());
}

} // namespace
} // namespace pkt
