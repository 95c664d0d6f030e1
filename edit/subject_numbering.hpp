#pragma once
#include "packet/context.hpp"
namespace pkt {
// Number == 1 writes "=%5lu " with msglength in front of the subject of the
// current message, Number == -1 removes such a prefix; the record is written
// back in place only when it changes.
void NumberSubject(Context& ctx);
} // namespace pkt
