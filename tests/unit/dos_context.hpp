// A run context that reports through the DOS face's sink, as a run of the
// DOS command line does: the jobs' output in its fixed formats.
#pragma once

#include "packet/context.hpp"
#include "report/dos_sink.hpp"

namespace pkt {

struct DosContext : Context {
    DosSink dos;
    DosContext() { sink = &dos; }
    DosContext(const DosContext&) = delete;
    DosContext& operator=(const DosContext&) = delete;
};

} // namespace pkt
