/*
 * Draws 16 random bytes and splits them into the key's two halves.
 */
#include "packet/keyed_hash.hpp"

#include "platform/random.hpp"

namespace pkt {

HashKey NewHashKey()
{
    HashKey k;
    std::uint64_t words[2] = {};
    plat::RandomBytes(words, sizeof words);
    k.k0 = words[0];
    k.k1 = words[1];
    return k;
}

} // namespace pkt
