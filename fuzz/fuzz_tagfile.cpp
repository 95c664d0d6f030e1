// The tag-line file on its own: message texts from the fuzzer's bytes are
// harvested into a tag-line file that already holds the fuzzer's lines, the
// way the scan does it, and the file is de-duplicated. Checked against a
// model: the harvest of a text does not depend on where it is cut, the file
// ends as its old bytes and the harvest with every line kept at its first
// place only, and a file without repeats is not rewritten.
//
// Input: 4 knob bytes (knob[0]: the piece size for the cut harvest;
// knob[1] bit 0: no tag-line file before the run), a 16-bit little-endian
// length and the old file, then messages: a byte with the addressee's
// length (up to 35), the addressee, a 16-bit length and the text.
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/run_stages.hpp"
#include "fuzz/harness.hpp"
#include "packet/message_files.hpp"
#include "platform/files.hpp"
#include "report/dos_sink.hpp"
#include "tagline/tag_dedup.hpp"
#include "tagline/tag_harvest.hpp"
#include "tagline/tag_harvest_detail.hpp"

namespace {

struct Message {
    std::string to;
    std::string text;
};

class Reader {
public:
    Reader(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
    bool Done() const { return at_ >= n_; }
    std::uint8_t Byte() { return at_ < n_ ? d_[at_++] : 0; }
    std::size_t Len16()
    {
        const std::size_t lo = Byte();
        return lo | static_cast<std::size_t>(Byte()) << 8;
    }
    std::string Take(std::size_t n)
    {
        n = n < n_ - at_ ? n : n_ - at_;
        std::string s(reinterpret_cast<const char*>(d_ + at_), n);
        at_ += n;
        return s;
    }

private:
    const std::uint8_t* d_;
    std::size_t n_;
    std::size_t at_ = 0;
};

// Each line (through its "\n", or the last bytes without one) at its first
// place only.
std::string Distinct(std::string_view text, bool& repeats)
{
    // A line is its text and whether it ends: CR LF and LF are one ending,
    // and the first of equal lines keeps its bytes.
    std::unordered_set<std::string> seen;
    std::string out;
    repeats = false;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t nl = text.find('\n', at);
        const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        const std::string_view line = text.substr(at, end - at);
        at = end;
        std::string key(line);
        if (nl != std::string_view::npos) {
            key.pop_back();
            if (!key.empty() && key.back() == '\r')
                key.pop_back();
            key.push_back('\n');
        }
        if (!seen.insert(key).second) {
            repeats = true;
            continue;
        }
        out.append(line);
    }
    return out;
}

ino_t Inode(const char* path)
{
    struct stat st {};
    return ::stat(path, &st) == 0 ? st.st_ino : 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::EnterScratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Reader in(data, size);
    std::uint8_t knob[4];
    for (std::uint8_t& k : knob)
        k = in.Byte();
    const bool fresh = (knob[1] & 1) != 0;
    const std::string old = fresh ? std::string() : in.Take(in.Len16());
    std::vector<Message> messages;
    while (!in.Done() && messages.size() < 64) {
        Message m;
        m.to = in.Take(in.Byte() % 36);
        m.text = in.Take(in.Len16());
        messages.push_back(std::move(m));
    }
    std::vector<fuzz::File> files;
    if (!fresh)
        files.push_back({"TAGLINE", old});
    fuzz::Prepare(files);

    pkt::Context ctx;
    pkt::DosSink dos;
    ctx.sink = &dos;
    ctx.set.Tagline = 1;
    bool notRegular = false;
    ctx.io.ftag.reset(plat::OpenRegularForAppend("TAGLINE", notRegular));
    if (!ctx.io.ftag)
        __builtin_trap();
    (void)std::fseek(ctx.io.ftag.get(), 0, SEEK_END);
    ctx.io.ftagName = "TAGLINE";

    // The texts back to back in one .DAT, each harvested through the
    // scan's path (its header names the addressee and the text).
    std::string dat;
    for (const Message& m : messages)
        dat += m.text;
    std::FILE* fdat = fuzz::MemoryFile("tagfile-dat", dat);
    pkt::TextFile text(fdat);
    std::string harvest;
    std::size_t at = 0;
    const std::size_t piece = 1 + knob[0];
    for (const Message& m : messages) {
        ctx.pk.FtiRec = pkt::FTI_REC{};
        for (std::size_t i = 0; i < m.to.size(); ++i)
            ctx.pk.FtiRec.to[i] = static_cast<std::uint8_t>(m.to[i]);
        ctx.pk.FtiRec.msgptr.set(static_cast<std::int32_t>(at));
        ctx.pk.FtiRec.msglength.set(static_cast<std::int32_t>(m.text.size()));
        at += m.text.size();
        (void)pkt::GetTagLine(ctx, text);

        // The harvest cut into pieces of any size finds the same lines.
        const std::string_view to = pkt::FieldView(ctx.pk.FtiRec.to);
        const std::string whole = pkt::HarvestText(m.text, to);
        std::string cut;
        pkt::TagScanner scan(to);
        for (std::size_t p = 0; p < m.text.size(); p += piece)
            scan.Feed(m.text.data() + p, std::min(piece, m.text.size() - p), cut);
        scan.Finish(cut);
        if (cut != whole)
            __builtin_trap();
        harvest += whole;
    }
    pkt::CloseTagFile(ctx);
    if (ctx.status != pkt::kExitOk)
        __builtin_trap();

    // Until it is put in place the file is as it was; the run's copy holds
    // it with exactly the harvest's lines appended, after a line end for an
    // old last line that had none.
    const bool cut = !old.empty() && old.back() != '\n' && !harvest.empty();
    // New lines end as the file's first line does (CR LF from DOS).
    const std::string head = old.substr(0, 4096);
    const std::size_t firstLf = head.find('\n');
    const bool crlf = firstLf != std::string::npos && firstLf > 0 && head[firstLf - 1] == '\r';
    if (crlf) {
        std::string converted;
        for (char c : harvest) {
            if (c == '\n')
                converted.push_back('\r');
            converted.push_back(c);
        }
        harvest = converted;
    }
    std::string unchanged;
    if (!fuzz::ReadFile("TAGLINE", unchanged) || unchanged != old)
        __builtin_trap();
    std::string before = old;
    if (!harvest.empty() && (!fuzz::ReadFile(ctx.io.ftagNew, before) ||
                             before != old + (cut ? (crlf ? "\r\n" : "\n") : "") + harvest))
        __builtin_trap();
    if (harvest.empty() && !ctx.io.ftagNew.empty())
        __builtin_trap(); // a copy made for nothing
    const ino_t inode = Inode("TAGLINE");
    ctx.set.TagFile = "TAGLINE";
    pkt::DedupTagFile(ctx);
    bool repeats = false;
    const std::string want = Distinct(before, repeats);
    std::string after;
    if (!fuzz::ReadFile("TAGLINE", after) || after != want || ctx.status != pkt::kExitOk)
        __builtin_trap();
    if (!repeats && harvest.empty() && Inode("TAGLINE") != inode)
        __builtin_trap(); // rewritten although nothing changes
    if (!ctx.io.ftagNew.empty())
        __builtin_trap(); // the copy left behind
    return 0;
}
