#pragma once
#include "packet/context.hpp"
namespace pkt {
// Prints the current message (FtiRec, record_num) in full to fout.
int ListMsg(Context& ctx);
} // namespace pkt
