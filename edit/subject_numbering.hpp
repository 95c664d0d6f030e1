#pragma once
#include "packet/context.hpp"
#include "packet/message_files.hpp"
namespace pkt {
// Number == 1 writes "=%5lu " with msglength in front of the subject of the
// current message, Number == -1 removes such a prefix; the record is written
// back in place only when it changes, through the scan's owner of .FTI (or
// one of its own).
void NumberSubject(Context& ctx);
void NumberSubject(Context& ctx, HeaderFile& fti);
} // namespace pkt
