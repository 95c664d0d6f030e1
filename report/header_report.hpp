#pragma once
#include "packet/context.hpp"
namespace pkt {
// Prints the packet header InfHead to fout, headed by pk.Path (the caller
// sets it to the .INF's name); changes nothing.
int ListInfHead(Context& ctx);
} // namespace pkt
