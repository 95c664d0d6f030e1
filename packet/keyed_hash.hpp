// SipHash with a key per run: the hash of every table that an outside input
// fills (the duplicate search, the tag-line set), so that a packet cannot be
// made whose texts all land on one slot and turn a linear pass quadratic.
// Fed in pieces of any size; the pieces' borders do not change the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pkt {

struct HashKey {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

// A fresh random key.
HashKey NewHashKey();

template <int CRounds, int DRounds> class SipHash {
public:
    explicit SipHash(const HashKey& k)
            : v0_(k.k0 ^ 0x736f6d6570736575ULL), v1_(k.k1 ^ 0x646f72616e646f6dULL),
              v2_(k.k0 ^ 0x6c7967656e657261ULL), v3_(k.k1 ^ 0x7465646279746573ULL)
    {}

    void Update(const void* data, std::size_t n)
    {
        auto p = static_cast<const unsigned char*>(data);
        len_ += n;
        if (tailLen_ != 0) {
            while (tailLen_ < 8 && n != 0) {
                tail_[tailLen_++] = *p++;
                --n;
            }
            if (tailLen_ < 8)
                return;
            Compress(Word(tail_));
            tailLen_ = 0;
        }
        for (; n >= 8; p += 8, n -= 8)
            Compress(Word(p));
        for (; n != 0; --n)
            tail_[tailLen_++] = *p++;
    }

    std::uint64_t Final() const
    {
        SipHash s = *this;
        std::uint64_t b = static_cast<std::uint64_t>(s.len_ & 0xff) << 56;
        for (std::size_t i = 0; i < s.tailLen_; ++i)
            b |= static_cast<std::uint64_t>(s.tail_[i]) << (8 * i);
        s.Compress(b);
        s.v2_ ^= 0xff;
        for (int i = 0; i < DRounds; ++i)
            s.Round();
        return s.v0_ ^ s.v1_ ^ s.v2_ ^ s.v3_;
    }

private:
    static std::uint64_t Rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
    static std::uint64_t Word(const unsigned char* p)
    {
        std::uint64_t w = 0;
        for (int i = 0; i < 8; ++i)
            w |= static_cast<std::uint64_t>(p[i]) << (8 * i);
        return w;
    }
    void Round()
    {
        v0_ += v1_;
        v1_ = Rotl(v1_, 13);
        v1_ ^= v0_;
        v0_ = Rotl(v0_, 32);
        v2_ += v3_;
        v3_ = Rotl(v3_, 16);
        v3_ ^= v2_;
        v0_ += v3_;
        v3_ = Rotl(v3_, 21);
        v3_ ^= v0_;
        v2_ += v1_;
        v1_ = Rotl(v1_, 17);
        v1_ ^= v2_;
        v2_ = Rotl(v2_, 32);
    }
    void Compress(std::uint64_t m)
    {
        v3_ ^= m;
        for (int i = 0; i < CRounds; ++i)
            Round();
        v0_ ^= m;
    }

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t len_ = 0;
    unsigned char tail_[8] = {};
    std::size_t tailLen_ = 0;
};

// SipHash-1-3: the rounds that hash tables use where speed counts.
using KeyedHash = SipHash<1, 3>;

} // namespace pkt
