// The option pass on a command line from the fuzzer's bytes (one argument
// per line), then the checks the run makes on what it read. File names that
// the pass opens (the listing file, /T) are kept inside the scratch
// directory by turning their separators into "_".
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/options.hpp"
#include "app/packet_run.hpp"
#include "fuzz/harness.hpp"
#include "packet/work_dirs.hpp"
#include "report/dos_sink.hpp"

namespace {

bool IsOption(const std::string& a)
{
    return !a.empty() && (a[0] == '/' || a[0] == '|' || a[0] == '-');
}

void Flatten(std::string& a, std::size_t from)
{
    for (std::size_t i = from; i < a.size(); ++i)
        if (a[i] == '/' || a[i] == '\\')
            a[i] = '_';
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::EnterScratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> args;
    std::string cur;
    for (std::size_t i = 0; i < size && args.size() < 64; ++i) {
        if (data[i] == '\n') {
            args.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(static_cast<char>(data[i]));
        }
    }
    if (args.size() < 64)
        args.push_back(cur);
    for (std::string& a : args) {
        if (!IsOption(a))
            Flatten(a, 0);
        else if (a.size() > 1 && (a[1] == 'T' || a[1] == 't'))
            Flatten(a, 2);
    }

    fuzz::Prepare({});
    pkt::Context ctx;
    pkt::DosSink dos;
    ctx.sink = &dos;
    pkt::PassResult r = pkt::OptionPass(ctx, args);
    (void)pkt::WorkDirIsSafe(ctx.set.WorkPath, ctx.set.InfPath);
    for (const pkt::MergeRequest& m : ctx.set.merge.req)
        if (r == pkt::PassResult::kRun && !m.area.empty() && !pkt::MergeTargetIsSafe(m.target))
            __builtin_trap(); // the pass lets no unsafe target through
    return 0;
}
