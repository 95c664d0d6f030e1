// An archiver's run as the stages of a run count it: the command line
// echoed, a failure reported once, and the status it sets. The unpack and
// the repack share them.
#pragma once

#include <string>
#include <vector>

#include "packet/archiver.hpp"
#include "packet/context.hpp"

namespace pkt {

enum class UnpackResult {
    kDone, // the archive is unpacked (perhaps with unsafe members left out)
    kFailed, // the unpacker ran and failed: the work directory may hold only some members
    kNotStarted, // the unpacker could not be started (reported)
};

// An archiver's command line as the DOS face echoes it, in that face's
// fixed formats, handed to the sink.
void Echo(Context& ctx, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// How an archiver's run counts: a failure or a start failure sets the
// archivers' exit status, and a failure is reported here. A run that left
// only unsafe members out counts as done.
UnpackResult ArchiverStepEnded(Context& ctx, const std::string& program, ArchiverResult r,
                               int exit);

// An archiver that the run depends on: a start failure is reported (with a
// key wait in the DOS face).
UnpackResult RunNeededArchiver(Context& ctx, const std::string& program,
                               const std::vector<std::string>& args);

// A removal that fails or cannot be started leaves the member in the
// archive: the run says so and ends with the archivers' status.
void RunRemoval(Context& ctx, const std::string& program, const std::vector<std::string>& args);

} // namespace pkt
