/*
 * Runs an archiver's command line either inside this process, when the context's in-process worker
 * takes on that program, or as a child program. The blocking calls ask InProcess first and fall
 * back to the platform layer; StartArchiver always starts a child, which WaitArchiver must later
 * collect. Failure to start is reported apart from a non-zero exit status, and text bound for
 * standard error passes through the run's console.
 */
#include "packet/archiver.hpp"

#include <string_view>

namespace pkt {

namespace {

// An archiver's line in the Unix face's form: "pktsift: " in front, and the
// control characters of a member's name shown as ^X, into files too.
void Relay(Context& ctx, std::string_view said)
{
    while (!said.empty()) {
        const std::size_t nl = said.find('\n');
        const std::string_view line = said.substr(0, nl);
        std::string shown;
        for (char ch : line) {
            // Unsigned, so that bytes from 0x80 up pass the range test below; as a negative char
            // they would be taken for control characters.
            const auto c = static_cast<unsigned char>(ch);
            if (c == '\t' || (c >= 0x20 && c != 0x7F)) {
                shown.push_back(ch);
            } else {
                shown.push_back('^');
                // Escape, 0x1B, becomes 0x5B and shows as ^[; 0x7F lies outside that pattern and
                // shows as ^?.
                shown.push_back(c == 0x7F ? '?' : static_cast<char>(c + 0x40));
            }
        }
        // In a run over several archives every line names its own.
        if (ctx.set.face.several)
            ctx.io.con.Print(stderr, "pktsift: %s: %s\n", ctx.set.InfPath.c_str(), shown.c_str());
        else
            ctx.io.con.Print(stderr, "pktsift: %s\n", shown.c_str());
        // A last line without a newline takes all that is left, which ends the loop.
        said.remove_prefix(nl == std::string_view::npos ? said.size() : nl + 1);
    }
}

} // namespace

bool InProcess(const Context& ctx, const std::string& program)
{
    return ctx.inProcess != nullptr && ctx.inProcess->Does(program);
}

bool RunArchiverCapture(Context& ctx, const std::string& program,
                        const std::vector<std::string>& args, std::string& out,
                        std::string& errText, int& status, bool quiet)
{
    ctx.io.con.FlushAll(ctx.io.fout);
    if (InProcess(ctx, program)) {
        std::string said;
        status = ctx.inProcess->Run(ctx, program, args, said, out);
        if (!quiet && !said.empty()) {
            ctx.io.con.Print(stderr, "%s", said.c_str());
            ctx.io.con.FlushAll(ctx.io.fout);
        }
        // True even when the work failed: the caller must look at status as well, and errText is
        // left untouched here.
        return true;
    }
    return quiet ? plat::RunProgramCaptureQuiet(program, args, out, errText, &status)
                 : plat::RunProgramCapture(program, args, out, errText, &status);
}

ArchiverResult RunArchiver(Context& ctx, const std::string& program,
                           const std::vector<std::string>& args, std::string& errText,
                           int* exitStatus)
{
    ctx.io.con.FlushAll(ctx.io.fout);
    int status = 0;
    if (InProcess(ctx, program)) {
        std::string said, out;
        status = ctx.inProcess->Run(ctx, program, args, said, out);
        Relay(ctx, said);
    } else if (ctx.set.face.unix) {
        std::string said;
        const bool started = plat::RunProgramCaptureError(program, args, said, errText, &status);
        // Relayed before the start is judged, so whatever was captured is shown in either case.
        Relay(ctx, said);
        if (!started)
            return ArchiverResult::kNotStarted;
    } else if (!plat::RunProgram(program, args, errText, &status)) {
        return ArchiverResult::kNotStarted;
    }
    // Reached only once the work has run; after kNotStarted the caller's variable keeps its old
    // value.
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
    // Stays -1 if the wait fails without storing a status.
    int status = -1;
    const bool ended = child.Wait(ignored, &status, also);
    if (exitStatus != nullptr)
        *exitStatus = status;
    return ended && status == 0 ? ArchiverResult::kDone : ArchiverResult::kFailed;
}

} // namespace pkt
