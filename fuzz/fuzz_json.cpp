// The Unix command line's --json output on a packet made from the fuzzer's
// bytes, through the stages of the Unix run below the unpack: every line
// on the output must be a JSON object with a string "type", and a run that
// got to its job (or its check) ends with one "summary" object.
// knob[0] picks the job (--list, --check, the default job, --dedup, a dry
// --copy-area), knob[1] the options beside it, knob[2] a number (--size, the
// area) and the members the archive is said to hold for --check, knob[3]
// bit 0 lower-case extensions.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/harness.hpp"
#include "fuzz/stages.hpp"

namespace {

enum Job { kList, kCheck, kDefault, kDedup, kCopy, kJobs };

// Only combinations the option pass takes: a refused one would fuzz nothing.
std::vector<std::string> Arguments(const fuzz::Split& s)
{
    const int job = s.knob[0] % kJobs;
    const std::uint8_t o = s.knob[1];
    const bool find = (o & 1) != 0;
    std::vector<std::string> a{"--json"};
    switch (job) {
    case kList:
        a.push_back("--list");
        if (find)
            a.push_back("--find=E");
        if (o & 16) {
            a.push_back("--taglines=TAGS");
            if (o & 64)
                a.push_back("--dry-run");
        }
        if (o & 128)
            a.push_back("--kludges");
        break;
    case kCheck:
        a.push_back("--check");
        break;
    case kDefault:
        if (find)
            a.push_back("--find=HELLO");
        if (o & 2)
            a.push_back((o & 4) ? "--unnumber" : "--number");
        if (!find && (o & 8)) {
            a.push_back("--export");
            if (o & 128)
                a.push_back("--kludges");
        }
        if (!find && (s.knob[2] & 1))
            a.push_back("--size=" + std::to_string(static_cast<int>(s.knob[2]) * 8));
        if (o & 16)
            a.push_back("--taglines=TAGS");
        if (o & 32)
            a.push_back("--remove-bulletins");
        if (o & 64)
            a.push_back("--dry-run");
        break;
    case kDedup:
        a.push_back("--dedup");
        if (o & 32)
            a.push_back("--remove-bulletins");
        if (o & 64)
            a.push_back("--dry-run");
        break;
    case kCopy:
        // A dry run: the copy is built and shown, nothing is packed.
        a.push_back("--copy-area=" + std::to_string(static_cast<int>(s.knob[2])) + ":T");
        a.push_back("--dry-run");
        break;
    }
    a.push_back("PKT.ZIP");
    return a;
}

// Traps unless every line is an object with a string "type"; true when the
// last one is the summary (and no other is).
bool CheckLines(const std::string& text)
{
    if (!text.empty() && text.back() != '\n')
        __builtin_trap(); // a line without its end
    bool summaryLast = false;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        nlohmann::json j;
        try {
            j = nlohmann::json::parse(line);
        } catch (const nlohmann::json::exception&) {
            __builtin_trap(); // not JSON (or not UTF-8)
        }
        if (!j.is_object() || !j.contains("type") || !j["type"].is_string())
            __builtin_trap();
        if (summaryLast)
            __builtin_trap(); // something after the summary
        summaryLast = j["type"] == "summary";
    }
    return summaryLast;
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
    const bool lower = (s.knob[3] & 1) != 0;
    std::vector<fuzz::File> files{fuzz::EmptyZip()};
    fuzz::AddPacket(s, lower, files);
    files.push_back({"TAGS", s.rest});
    fuzz::Prepare(files);

    // What the companion would list for --check: the files as stored, and
    // now and then a name twice in two cases or one that nothing names.
    std::vector<std::string> members;
    for (int i = 0; i < 5; ++i)
        if (s.present[i])
            members.push_back(fuzz::PacketName(i, lower).substr(6));
    if ((s.knob[2] & 1) && !members.empty())
        members.push_back(fuzz::PacketName(0, !lower).substr(6));
    if (s.knob[2] & 2)
        members.emplace_back("README.TXT");

    std::FILE* out = fuzz::MemoryFile("json-out");
    const fuzz::StageResult r = fuzz::RunUnix(Arguments(s), out, members);
    if (!r.passed)
        __builtin_trap(); // every command line here is valid
    const std::string text = fuzz::MemoryContent(out);
    // For a look at what a crash input printed.
    static const bool show = std::getenv("PKTSIFT_FUZZ_SHOW") != nullptr;
    if (show)
        std::fprintf(stderr, "%s", text.c_str());
    // A run stopped by a missing packet file ends without a summary (the
    // reason goes to stderr); one that got to its job ends with it.
    const bool summary = CheckLines(text);
    if (r.found && !summary)
        __builtin_trap();
    if (!r.found && !summary && !text.empty() && r.status != pkt::kExitPacketFile)
        __builtin_trap();
    return 0;
}
