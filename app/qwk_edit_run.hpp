// The jobs of the Unix face that rewrite a QWK packet (--dedup, --number,
// --unnumber, --remove-bulletins), on the packet the run unpacked into its
// work directory. Each changed file is written there, and the run repacks
// the archive as it repacks a Blue Wave packet; a dry run shows instead
// what would change.
#pragma once

#include "packet/context.hpp"
#include "report/unix_sink.hpp"

namespace pkt {

// Whether the command line asks only for jobs this run does on QWK.
bool IsQwkRewriteJob(const Settings& s);

// Runs the jobs; true when the packet's files changed (the archive is to be
// repacked). On a failure the status is set and nothing is to be packed.
bool RunQwkRewrite(Context& ctx, UnixSink& sink);

} // namespace pkt
