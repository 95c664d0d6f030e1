#pragma once
#include "packet/context.hpp"
#include "packet/message_files.hpp"
namespace pkt {
// Prints the current message (FtiRec, record_num) in full to fout; the
// scan hands in its owner of .DAT, the first form makes its own.
int ListMsg(Context& ctx);
int ListMsg(Context& ctx, TextFile& dat);
// The same for message `number` with header `r`, through `con` to `out`.
int ListMsg(plat::Console& con, std::FILE* out, std::int32_t number, const FTI_REC& r,
            TextFile& dat);
} // namespace pkt
