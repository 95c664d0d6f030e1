// The QWK reader on a packet from the input: CONTROL.DAT, MESSAGES.DAT,
// NNN.NDX (its number from a knob), PERSONAL.NDX and HEADERS.DAT in the
// five places of the input layout, TOREADER.EXT as the rest. The packet is
// loaded, every message's fields and text are read through its view, and it
// is checked; the MESSAGES.DAT bytes are also scanned alone as a reply
// packet's BBSID.MSG. Traps when a message's blocks leave the file, overlap
// or run backwards, or when the areas do not count every message.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/harness.hpp"
#include "qwk/qwk_packet.hpp"
#include "qwk/qwk_view.hpp"
#include "report/qwk_check.hpp"

namespace {

void Trap(const char* what)
{
    std::fprintf(stderr, "fuzz_qwk: %s\n", what);
    std::abort();
}

void CheckHeads(const std::vector<qwk::MessageHead>& heads, std::int64_t size)
{
    std::int64_t end = qwk::kBlockSize;
    for (const qwk::MessageHead& h : heads) {
        if (h.offset % qwk::kBlockSize != 0 || h.offset < end || h.blocks < 1)
            Trap("a message's blocks overlap or run backwards");
        end = h.offset + std::int64_t{h.blocks} * qwk::kBlockSize;
        if (end > size)
            Trap("a message's blocks leave the file");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::EnterScratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzz::Split s = fuzz::SplitInput(data, size);
    const std::string ndx = "swork/" + std::to_string(s.knob[0] % 8) + ".NDX";
    const char* names[5] = {"swork/CONTROL.DAT", "swork/MESSAGES.DAT", ndx.c_str(),
                            "swork/PERSONAL.NDX", "swork/HEADERS.DAT"};
    std::vector<fuzz::File> files;
    for (int i = 0; i < 5; ++i)
        if (s.present[i])
            files.push_back({names[i], s.file[i]});
    if ((s.knob[1] & 1) != 0)
        files.push_back({"swork/TOREADER.EXT", s.rest});
    fuzz::Prepare(files);

    if (s.present[1]) {
        plat::FilePtr f(std::fopen("swork/MESSAGES.DAT", "rb"));
        std::string first;
        std::vector<qwk::MessageHead> heads;
        std::vector<qwk::ScanProblem> problems;
        if (f && qwk::ScanMessages(f.get(), first, heads, problems))
            CheckHeads(heads, static_cast<std::int64_t>(s.file[1].size()));
    }

    qwk::QwkPacket p;
    std::string why;
    if (!qwk::LoadPacket("swork/", p, why))
        return 0;
    (void)pkt::CheckQwkPacket(p);
    qwk::QwkView view(p);
    std::int64_t counted = 0;
    for (const pkt::ViewArea& a : view.areas)
        counted += a.messages;
    if (counted != view.Count())
        Trap("the areas do not count every message");
    pkt::ViewMessage m;
    pkt::ViewText t;
    for (std::int64_t i = 0; i < view.Count(); ++i) {
        if (!view.Message(i, m) || m.area >= view.areas.size())
            Trap("a message without its area");
        (void)view.Text(i, t);
    }
    return 0;
}
