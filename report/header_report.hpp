#pragma once
#include "packet/context.hpp"
namespace pkt {
// Prints the packet header InfHead to fout; changes nothing.
int ListInfHead(Context& ctx);
} // namespace pkt
