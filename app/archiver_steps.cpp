#include "app/archiver_steps.hpp"

#include <cstdarg>
#include <cstdio>

#include "packet/sink.hpp"
#include "platform/console.hpp"
#include "platform/text.hpp"

namespace pkt {

namespace {

// The unpackers' status for "done, but unsafe members were left out".
constexpr int kMembersSkipped = 1;
// The packers' status for "another program changed the archive meanwhile;
// it was left, and the new one kept beside it".
constexpr int kArchiveChanged = 4;

// One line for an archiver that ran and failed; its own lines, if any, say
// why.
void ReportFailure(Context& ctx, const std::string& program, int exit)
{
    // A run over several archives names the one the archiver worked on.
    const std::string of = ctx.set.face.several ? ctx.set.InfPath + ": " : "";
    if (exit < 0)
        ctx.io.con.Print(stderr, "pktsift: %s%s was ended by a signal\n", of.c_str(),
                         program.c_str());
    else
        ctx.io.con.Print(stderr, "pktsift: %s%s ended with exit status %d\n", of.c_str(),
                         program.c_str(), exit);
    ctx.Fail(kExitArchiver);
}

UnpackResult RunArchiverStep(Context& ctx, const std::string& program,
                             const std::vector<std::string>& args, std::string& err)
{
    int exit = 0;
    const ArchiverResult r = RunArchiver(ctx, program, args, err, &exit);
    return ArchiverStepEnded(ctx, program, r, exit);
}

} // namespace

void Echo(Context& ctx, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const std::string line = plat::FormatV(fmt, ap);
    va_end(ap);
    ctx.Out().Command(ctx, line);
}

UnpackResult ArchiverStepEnded(Context& ctx, const std::string& program, ArchiverResult r, int exit)
{
    switch (r) {
    case ArchiverResult::kDone:
        return UnpackResult::kDone;
    case ArchiverResult::kFailed:
        if (exit == kArchiveChanged) {
            // The packer kept the archive and said where its result went.
            ctx.Fail(kExitWrite);
            return UnpackResult::kFailed;
        }
        ReportFailure(ctx, program, exit);
        return exit == kMembersSkipped ? UnpackResult::kDone : UnpackResult::kFailed;
    case ArchiverResult::kNotStarted:
        break;
    }
    ctx.Fail(kExitArchiver);
    return UnpackResult::kNotStarted;
}

UnpackResult RunNeededArchiver(Context& ctx, const std::string& program,
                               const std::vector<std::string>& args)
{
    std::string err;
    const UnpackResult r = RunArchiverStep(ctx, program, args, err);
    if (r == UnpackResult::kNotStarted)
        ctx.Out().CannotStart(ctx, program, err, true);
    return r;
}

void RunRemoval(Context& ctx, const std::string& program, const std::vector<std::string>& args)
{
    std::string err;
    if (RunArchiverStep(ctx, program, args, err) == UnpackResult::kNotStarted)
        ctx.io.con.Print(stderr, "pktsift: %s could not be started: %s\n", program.c_str(),
                         err.c_str());
}

} // namespace pkt
