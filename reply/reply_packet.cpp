/*
 * Reads an unpacked reply folder into a ReplyPacket, and the .INF file of a download packet into a
 * DownloadPacket. For a reply, the packet id is taken from a file name first, the other files are
 * then found by that id, and the .UPL records lead to the message texts. Parts that are absent or
 * can't be read don't stop ReadReplyPacket; its flags and partial counts tell what was got.
 * ReadDownloadPacket instead returns false with a reason. Folder names are joined to file names as
 * they are, so dir must end with its separator.
 */
#include "reply/reply_packet.hpp"

#include <algorithm>
#include <cstring>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/sync.hpp"
#include "platform/text.hpp"

namespace pkt {

namespace {

// When the file can't be opened, data keeps its old contents; after a read error it holds the part
// that was read. Callers that reuse one buffer must therefore go by the result. Binary mode keeps
// the record offsets true.
bool ReadAll(const std::string& path, std::string& data)
{
    plat::FilePtr f(plat::OpenFile(path, "rb"));
    if (!f)
        return false;
    data.clear();
    char buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0)
        data.append(buf, n);
    return std::ferror(f.get()) == 0;
}

// The unpacked file named `name`, any case, or "".
std::string Found(const std::vector<std::string>& files, const std::string& name)
{
    // Returns the name as the folder spells it, not as asked for, so that it also opens where file
    // names are case-sensitive.
    for (const std::string& f : files)
        if (plat::EqualIgnoreCase(f, name))
            return f;
    return std::string();
}

// Records of `size` bytes after `offset`: as many as are whole, the rest
// counted as a partial one.
template <class R>
std::vector<R> Records(const std::string& data, std::size_t offset, std::int64_t& partial)
{
    std::vector<R> out;
    partial = 0;
    // Must come before the subtraction, which is unsigned and would wrap. partial is a number of
    // bytes: 33 bytes after the offset with 10-byte records give 3 records and a partial of 3.
    if (data.size() <= offset)
        return out;
    const std::size_t n = (data.size() - offset) / sizeof(R);
    partial = static_cast<std::int64_t>((data.size() - offset) % sizeof(R));
    out.resize(n);
    if (n > 0)
        std::memcpy(out.data(), data.data() + offset, n * sizeof(R));
    return out;
}

// A member name the records may name: a plain name in the packet's folder.
bool PlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\:") == std::string::npos;
}

} // namespace

bool LooksLikeReplyPacket(const std::string& dir, const std::string& archive)
{
    // An .INF file marks a download packet and outweighs everything below, even an archive named
    // .NEW.
    if (!plat::FindFiles(dir + "*.INF").empty())
        return false;
    if (plat::EqualIgnoreCase(plat::SplitPath(archive).ext, ".NEW"))
        return true;
    for (const char* ext : {UPLEXT, REQEXT, PDQEXT, OLCEXT})
        if (!plat::FindFiles(dir + "*" + ext).empty())
            return true;
    return false;
}

ReplyPacket ReadReplyPacket(const std::string& dir, const std::vector<std::string>& members)
{
    ReplyPacket p;
    p.dir = dir;
    p.members = members;
    const std::vector<std::string> files = plat::FindFiles(dir + "*.*");
    p.upls = plat::FindFiles(dir + "*" + UPLEXT);
    // The packet id names the files: the .UPL's first, else any other
    // reply file's (a packet of file requests only).
    if (!p.upls.empty()) {
        p.base = plat::SplitPath(p.upls.front()).name;
    } else {
        // The first extension with a match gives the id, so the order decides when the files have
        // different names.
        for (const char* ext : {REQEXT, OLCEXT, PDQEXT}) {
            const std::vector<std::string> found = plat::FindFiles(dir + "*" + ext);
            if (!found.empty()) {
                p.base = plat::SplitPath(found.front()).name;
                break;
            }
        }
    }
    if (p.base.empty())
        return p;
    p.upl = Found(files, p.base + UPLEXT);
    p.req = Found(files, p.base + REQEXT);
    p.pdq = Found(files, p.base + PDQEXT);
    p.olc = Found(files, p.base + OLCEXT);

    std::string data;
    if (!p.upl.empty() && ReadAll(dir + p.upl, data)) {
        p.uplRead = true;
        p.uplSize = static_cast<std::int64_t>(data.size());
        // A short file fills only the front of the header; recordsReadable then stays false.
        std::memcpy(&p.head, data.data(), std::min(data.size(), sizeof p.head));
        const std::size_t hl = p.head.upl_header_len.get();
        const std::size_t rl = p.head.upl_rec_len.get();
        // Sizes below the format's would put the records where no door
        // looks for them: nothing past the header is read then.
        p.recordsReadable =
            data.size() >= sizeof(UPL_HEADER) && hl >= sizeof(UPL_HEADER) && rl >= sizeof(UPL_REC);
        if (p.recordsReadable && data.size() > hl) {
            // The stride is the length the header states, which may exceed UPL_REC; only the known
            // front of each record is copied. The test above also keeps rl from being 0. A file of
            // hl + 2 * rl + 1 bytes gives n = 2 and partial = 1.
            const std::size_t n = (data.size() - hl) / rl;
            p.partial = static_cast<std::int64_t>((data.size() - hl) % rl);
            p.replies.resize(n);
            for (std::size_t k = 0; k < n; ++k) {
                ReplyMessage& m = p.replies[k];
                m.record = static_cast<std::int64_t>(k) + 1;
                std::memcpy(&m.rec, data.data() + hl + k * rl, sizeof m.rec);
                const std::string name = FieldText(m.rec.filename);
                // The record stays in the list without a text, so the record numbers still match
                // the file.
                if (!PlainName(name))
                    continue;
                m.textFile = Found(files, name);
                if (!m.textFile.empty())
                    m.textRead = ReadAll(dir + m.textFile, m.text);
            }
        }
    }
    if (!p.req.empty() && ReadAll(dir + p.req, data)) {
        p.reqRead = true;
        p.requests = Records<REQ_REC>(data, 0, p.reqPartial);
    }
    if (!p.pdq.empty() && ReadAll(dir + p.pdq, data)) {
        p.pdqRead = true;
        p.pdqSize = static_cast<std::int64_t>(data.size());
        std::memcpy(&p.pdqHead, data.data(), std::min(data.size(), sizeof p.pdqHead));
        // The areas start right after a header of fixed size; no length is read from the file as
        // it is for the .UPL.
        p.pdqAreas = Records<PDQ_REC>(data, sizeof(PDQ_HEADER), p.pdqPartial);
    }
    if (!p.olc.empty())
        p.olcRead = ReadAll(dir + p.olc, p.olcText);
    return p;
}

bool ReadDownloadPacket(const std::string& dir, DownloadPacket& out, std::string& why)
{
    const std::vector<std::string> infs = plat::FindFiles(dir + "*.INF");
    if (infs.empty()) {
        why = "no .INF file: not a Blue Wave packet";
        return false;
    }
    std::string data;
    if (!ReadAll(dir + infs.front(), data)) {
        why = infs.front() + ": " + plat::LastErrorText();
        return false;
    }
    if (data.size() < sizeof(INF_HEADER)) {
        why = infs.front() + ": shorter than its header";
        return false;
    }
    out.base = plat::SplitPath(infs.front()).name;
    std::memcpy(&out.head, data.data(), sizeof out.head);
    // Stated lengths below the known ones, 0 included, are raised to them, so the loop always
    // moves on. Larger ones are followed, and the extra bytes skipped.
    const std::size_t hl = std::max<std::size_t>(out.head.inf_header_len.get(), kInfHeaderSize);
    const std::size_t al = std::max<std::size_t>(out.head.inf_areainfo_len.get(), kInfAreaSize);
    // The last area needs only its known part in full. Areas are added to those in out, so it
    // should come in empty.
    for (std::size_t at = hl; at + kInfAreaSize <= data.size(); at += al) {
        INF_AREA_INFO a{};
        std::memcpy(&a, data.data() + at, sizeof a);
        out.areas.push_back(a);
    }
    return true;
}

// Each byte is stored 10 below its character, and a zero ends the text: 40, 36, 38, 0 gives "2.0".
// A zero at the start gives true with an empty version. On false, out may hold the characters
// decoded so far and must not be used.
bool DecodeReaderVersion(const UPL_HEADER& h, std::string& out)
{
    out.clear();
    for (tBYTE b : h.vernum) {
        if (b == 0)
            return true;
        const int c = b + 10;
        if (c < 0x20 || c > 0x7E)
            return false;
        out.push_back(static_cast<char>(c));
    }
    return false; // no end byte
}

} // namespace pkt
