// The reply packets' readers, their checks (with and without a download
// packet) and their listings, text and JSON. Input (the packet targets'
// layout), Blue Wave: the download packet's .INF, then the reply packet's
// .UPL, .REQ, .PDQ and .OLC in the places of .MIX .FTI .DAT .XTI, and the
// rest as the text of every reply whose record names a plain file. QWK
// (knob 0 bit 3): the download packet's CONTROL.DAT, then RPL.MSG and
// TODOOR.EXT in the places of .MIX and .FTI. Knob 0: bit 0 leaves the texts
// out, bit 1 lists as JSON, bit 2 checks against the download packet.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/harness.hpp"
#include "reply/qwk_reply.hpp"
#include "reply/reply_check.hpp"
#include "reply/reply_listing.hpp"
#include "reply/reply_packet.hpp"

namespace {

constexpr const char* kReplyFiles[4] = {"RPL.UPL", "RPL.REQ", "RPL.PDQ", "RPL.OLC"};
constexpr std::size_t kMaxTexts = 16;

// The text form shows no control character but LF and TAB.
void CheckText(const std::string& text)
{
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 && b != '\n' && b != '\t')
            __builtin_trap();
    }
}

void CheckJson(const std::string& text)
{
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            __builtin_trap(); // a line without its end
        const nlohmann::json j = nlohmann::json::parse(text.substr(at, end - at), nullptr, false);
        if (!j.is_object() || !j.contains("type") || !j["type"].is_string() ||
            !j.contains("archive"))
            __builtin_trap();
        at = end + 1;
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::EnterScratch();
    return 0;
}

// The check's messages stay one plain line; the output is checked by form.
void CheckResultAndOutput(const pkt::ReplyCheckResult& r, bool json, const std::string& shown)
{
    if (r.Errors() + r.Warnings() != static_cast<int>(r.problems.size()))
        __builtin_trap();
    for (const pkt::Problem& p : r.problems)
        for (char c : p.message)
            if (static_cast<unsigned char>(c) < 0x20)
                __builtin_trap();
    if (json)
        CheckJson(shown);
    else
        CheckText(shown);
}

pkt::Context& OutputContext(pkt::Context& ctx, bool json, std::FILE* out)
{
    ctx.set.InfPath = "RPL.REP";
    ctx.set.face.unix = true;
    ctx.set.face.json = json;
    ctx.set.face.charset = pkt::Charset::kUtf8;
    ctx.io.fout = out;
    return ctx;
}

void Qwk(const fuzz::Split& s, bool json, bool against)
{
    std::vector<fuzz::File> files;
    std::vector<std::string> members;
    if (s.present[1]) {
        files.push_back({"swork/RPL.MSG", s.file[1]});
        members.emplace_back("RPL.MSG");
    }
    if (s.present[2]) {
        files.push_back({"swork/TODOOR.EXT", s.file[2]});
        members.emplace_back("TODOOR.EXT");
    }
    fuzz::Prepare(files);
    const pkt::QwkReplyPacket reply = pkt::ReadQwkReplyPacket("swork/", members);
    pkt::QwkDownload download;
    download.archive = "RPL.QWK";
    std::string why;
    const bool have = against && qwk::ParseControlDat(s.file[0], download.control, why);
    const pkt::QwkDownload* d = have ? &download : nullptr;
    const pkt::ReplyCheckResult r = pkt::CheckQwkReplyPacket(reply, d);
    pkt::Context ctx;
    std::FILE* out = fuzz::MemoryFile("reply-out");
    {
        pkt::ReplyOutput listing(OutputContext(ctx, json, out));
        listing.ListQwk(reply, d);
        listing.CheckSummary(r);
    }
    ctx.io.con.FlushAll(out);
    CheckResultAndOutput(r, json, fuzz::MemoryContent(out));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzz::Split s = fuzz::SplitInput(data, size);
    if ((s.knob[0] & 8) != 0) {
        Qwk(s, (s.knob[0] & 2) != 0, (s.knob[0] & 4) != 0 && s.present[0]);
        return 0;
    }
    const bool texts = (s.knob[0] & 1) == 0;
    const bool json = (s.knob[0] & 2) != 0;
    const bool against = (s.knob[0] & 4) != 0 && s.present[0];

    std::vector<fuzz::File> files;
    std::vector<std::string> members;
    for (int i = 0; i < 4; ++i)
        if (s.present[i + 1]) {
            files.push_back({std::string("swork/") + kReplyFiles[i], s.file[i + 1]});
            members.emplace_back(kReplyFiles[i]);
        }
    // The texts under the names the records give, as far as they are names.
    const std::string& upl = s.file[1];
    if (texts && upl.size() >= sizeof(pkt::UPL_HEADER)) {
        pkt::UPL_HEADER h{};
        std::memcpy(&h, upl.data(), sizeof h);
        const std::size_t hl = h.upl_header_len.get(), rl = h.upl_rec_len.get();
        for (std::size_t k = 0;
             rl >= sizeof(pkt::UPL_REC) && k < kMaxTexts && hl + (k + 1) * rl <= upl.size(); ++k) {
            pkt::UPL_REC r{};
            std::memcpy(&r, upl.data() + hl + k * rl, sizeof r);
            const std::string name = pkt::FieldText(r.filename);
            if (name.empty() || name.find_first_of("/\\:") != std::string::npos || name == "." ||
                name == ".." || name[0] == '.')
                continue;
            files.push_back({"swork/" + name, s.rest});
            members.push_back(name);
        }
    }
    fuzz::Prepare(files);

    const pkt::ReplyPacket reply = pkt::ReadReplyPacket("swork/", members);
    pkt::DownloadPacket download;
    download.archive = "RPL.SU0";
    const bool haveDownload = against && s.file[0].size() >= sizeof(pkt::INF_HEADER) && [&] {
        std::memcpy(&download.head, s.file[0].data(), sizeof download.head);
        download.base = "RPL";
        const std::size_t hl =
            std::max<std::size_t>(download.head.inf_header_len.get(), pkt::kInfHeaderSize);
        const std::size_t al =
            std::max<std::size_t>(download.head.inf_areainfo_len.get(), pkt::kInfAreaSize);
        for (std::size_t at = hl; at + pkt::kInfAreaSize <= s.file[0].size(); at += al) {
            pkt::INF_AREA_INFO a{};
            std::memcpy(&a, s.file[0].data() + at, sizeof a);
            download.areas.push_back(a);
        }
        return true;
    }();
    const pkt::DownloadPacket* d = haveDownload ? &download : nullptr;

    const pkt::ReplyCheckResult r = pkt::CheckReplyPacket(reply, d);
    pkt::Context ctx;
    std::FILE* out = fuzz::MemoryFile("reply-out");
    {
        pkt::ReplyOutput listing(OutputContext(ctx, json, out));
        listing.List(reply, d);
        listing.CheckSummary(r);
    }
    ctx.io.con.FlushAll(out);
    CheckResultAndOutput(r, json, fuzz::MemoryContent(out));
    return 0;
}
