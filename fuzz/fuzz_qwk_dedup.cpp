// The rewrite of a QWK packet: the repeats found and removed (and, by a
// knob, the subjects numbered or unnumbered), with MESSAGES.DAT, an index,
// PERSONAL.NDX and HEADERS.DAT from the input. Traps when the rewrite of a
// packet it loaded fails, when a packet it wrote cannot be loaded again or
// holds another number of messages than those kept, or when a plan that
// changes nothing changed a file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/harness.hpp"
#include "platform/files.hpp"
#include "qwk/qwk_packet.hpp"
#include "qwk/qwk_rewrite.hpp"

namespace {

// The input's five files, in the harness's slots.
constexpr const char* kNames[5] = {"CONTROL.DAT", "MESSAGES.DAT", "001.NDX", "PERSONAL.NDX",
                                   "HEADERS.DAT"};

[[noreturn]] void Trap(const char* what)
{
    std::fprintf(stderr, "fuzz_qwk_dedup: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::EnterScratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Split s = fuzz::SplitInput(data, size);
    std::vector<fuzz::File> files;
    for (int i = 0; i < 5; ++i)
        if (s.present[i])
            files.push_back({std::string("swork/") + kNames[i], s.file[i]});
    fuzz::Prepare(files);

    qwk::QwkPacket p;
    std::string why;
    if (!qwk::LoadPacket("swork/", p, why))
        return 0;
    plat::FilePtr f(plat::OpenFile("swork/" + p.messages_name, "rb"));
    if (!f)
        return 0;
    std::vector<qwk::RepeatFound> repeats;
    if (!qwk::FindRepeats(f.get(), p, 65500, repeats, why))
        Trap("the repeats of a loaded packet could not be read");
    qwk::RewritePlan plan(p.messages.size());
    for (const qwk::RepeatFound& r : repeats) {
        if (r.original >= r.message || plan.removed[r.original])
            Trap("a repeat before its original, or of a removed one");
        plan.removed[r.message] = true;
    }
    const int direction = (s.knob[0] & 3) == 1 ? 1 : (s.knob[0] & 3) == 2 ? -1 : 0;
    if (direction != 0)
        for (std::size_t i = 0; i < p.messages.size(); ++i) {
            qwk::NumberedSubject n;
            if (!plan.removed[i] && !qwk::NumberMessage(f.get(), p, i, direction, plan, n, why))
                Trap("a loaded message could not be numbered");
        }
    f.reset();
    std::vector<std::string> changed;
    if (!qwk::RewritePacket(p, plan, changed, why))
        Trap("the rewrite failed");
    if (plan.Empty() && !changed.empty())
        Trap("a plan that changes nothing changed a file");
    qwk::QwkPacket again;
    if (!qwk::LoadPacket("swork/", again, why))
        Trap("the rewritten packet does not load");
    if (direction == 0 && !p.problems.empty())
        return 0;
    if (direction == 0 && again.messages.size() != p.messages.size() - repeats.size())
        Trap("the rewritten packet holds another number of messages");
    return 0;
}
