// The Unix face on a QWK packet: which format an unpacked packet is, and the
// jobs that work on a QWK packet through its view.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/dry_run.hpp"
#include "packet/context.hpp"
#include "report/unix_sink.hpp"

namespace pkt {

class MailExport;

enum class PacketFormat { kBlueWave, kQwk, kBoth, kNeither };

// The format told from the members in the work directory, whatever the
// archive's name: a .INF file makes it Blue Wave, CONTROL.DAT and
// MESSAGES.DAT make it QWK; both, when a .INF beside them has its .MIX or
// .FTI. `names` gets the members, sorted.
PacketFormat FormatOfWork(const std::string& dir, std::vector<std::string>& names);
// The same of the work directory as the run holds it (its files in memory
// too).
PacketFormat FormatOfWork(const plat::OwnDir& dir, std::vector<std::string>& names);

// The line that says what an archive of both formats or of neither holds.
std::string FormatRefusal(PacketFormat f, const std::vector<std::string>& names);

// The job on the QWK packet in the work directory, --check included; with
// `exporter` its messages go into the Maildir or mbox (`packetTime` stands
// in for a date that does not read). Ends the run (FinishRun) and returns
// its status.
int RunQwk(Context& ctx, UnixSink& sink, DryRun& dry, MailExport* exporter,
           std::int64_t packetTime);

// The archive's file name without its folder, as the exported messages name
// their packet.
std::string ArchiveFileName(const std::string& path);

} // namespace pkt
