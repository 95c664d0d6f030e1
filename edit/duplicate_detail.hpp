// Pieces of the duplicate removal that are rules of their own: the bar
// position and the text hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "packet/context.hpp"
#include "packet/keyed_hash.hpp"

namespace pkt::dupes {

// Texts longer than this are never compared, so never taken as repeats.
inline constexpr std::int32_t kMaxCompared = 65500;

// The bar template: '[', nine '-', '+', nine '-', ']'.
inline constexpr char kProgress[22] = "[---------+---------]";

// Where the '*' goes for message position p of tt messages: 1 + (p * 20) / tt,
// kept on the bar's positions 1 to 20 whatever p and tt are, so a count that
// makes tt meaningless can never move it off the bar.
int ProgressPosition(std::int32_t p, std::int32_t tt);

// A 64-bit keyed hash of what makes two messages equal: the length, the
// subject string and the text bytes. Equal hashes are only a hint; the
// bytes decide.
std::uint64_t HashMessage(const HashKey& key, std::int32_t length, std::string_view subject,
                          const unsigned char* text, std::size_t n);

using HashFn = std::uint64_t (*)(const HashKey& key, std::int32_t length, std::string_view subject,
                                 const unsigned char* text, std::size_t n);

// DelSameMails with the hash given, so a test can make every message collide.
int DelSameMailsHashed(Context& ctx, HashFn hash);

} // namespace pkt::dupes
