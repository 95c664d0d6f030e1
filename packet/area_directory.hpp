// The area directory: area titles by number (AREANAME) and the areas of this
// packet with their counts, in .MIX order (MSGAREA).
#pragma once

#include <cstdint>

#include "packet/context.hpp"

namespace pkt {

// Reads the .INF area records from finf (at InfHead_slen + k * inf_area_slen);
// with LIST set prints the area table to fout instead of filling AREANAME.
void LoadAreaRecords(Context& ctx);

// Reads the .MIX records from fmix into MSGAREA; with LIST set also prints
// the index table to fout.
void LoadAreaIndex(Context& ctx);

struct AreaLookup {
    int entry; // MSGAREA entry; past the used ones when beyond all totals
    std::int32_t number; // 1-based position within that area
};

// The area of the message with 1-based number r, by running totals.
AreaLookup MessageLookup(const AreaDirectory& dir, std::int32_t r);

// 0-based .FTI index of the first message of entry k: the sum of the totals
// (as unsigned 16-bit counts) of the entries before it.
std::int32_t AreaStart(const AreaDirectory& dir, int k);

// The name of entry k, or "" for k past the table.
const std::string& EntryName(const AreaDirectory& dir, int k);

} // namespace pkt
