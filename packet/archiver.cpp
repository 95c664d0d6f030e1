/*
 * Runs an archiver to its end, or starts it and collects its end later, and folds the outcome into
 * an ArchiverResult.
 */
#include "packet/archiver.hpp"

namespace pkt {

ArchiverResult RunArchiver(Context& ctx, const std::string& program,
                           const std::vector<std::string>& args, std::string& errText,
                           int* exitStatus)
{
    ctx.io.con.FlushAll(ctx.io.fout);
    int status = 0;
    if (!plat::RunProgram(program, args, errText, &status))
        return ArchiverResult::kNotStarted;
    // Reached only after a successful start, so kNotStarted leaves the caller's value untouched.
    if (exitStatus != nullptr)
        *exitStatus = status;
    return status == 0 ? ArchiverResult::kDone : ArchiverResult::kFailed;
}

bool StartArchiver(Context& ctx, const std::string& program, const std::vector<std::string>& args,
                   std::string& errText, plat::StartedProgram& child, bool holdOutput)
{
    ctx.io.con.FlushAll(ctx.io.fout);
    return plat::StartProgram(program, args, errText, child, holdOutput);
}

ArchiverResult WaitArchiver(plat::StartedProgram& child, int* exitStatus,
                            plat::StartedProgram* also)
{
    std::string ignored;
    // Stays -1, not 0, if the wait stores no status.
    int status = -1;
    const bool ended = child.Wait(ignored, &status, also);
    if (exitStatus != nullptr)
        *exitStatus = status;
    // A status of 0 counts only when the wait itself succeeded; a failed start was already
    // StartArchiver's false.
    return ended && status == 0 ? ArchiverResult::kDone : ArchiverResult::kFailed;
}

} // namespace pkt
