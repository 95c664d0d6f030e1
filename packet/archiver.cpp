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
    if (exitStatus != nullptr)
        *exitStatus = status;
    return status == 0 ? ArchiverResult::kDone : ArchiverResult::kFailed;
}

} // namespace pkt
