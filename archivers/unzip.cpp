#include "archivers/unzip.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_set>

#include "archivers/zip_index.hpp"
#include "archivers/zip_open.hpp"
#include "platform/fileio.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/signals.hpp"

namespace arc {

namespace {

constexpr unsigned kTypeMask = 0170000;
constexpr unsigned kTypeRegular = 0100000;
constexpr unsigned kTypeDir = 0040000;
constexpr unsigned kTypeLink = 0120000;

constexpr std::size_t kInBuffer = 1 << 16;

std::string Hex8(std::uint32_t v)
{
    char buf[9];
    (void)std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(v));
    return buf;
}
constexpr std::size_t kOutBuffer = 1 << 18;

enum class Kind { kFile, kFolder, kLink, kSpecial };

Kind MemberKind(const ZipArchive& zip, std::size_t i, std::string_view name)
{
    std::uint8_t opsys = 0;
    std::uint32_t attr = 0;
    if (zip.ExternalAttributes(i, opsys, attr) && opsys == ZIP_OPSYS_UNIX) {
        unsigned type = (attr >> 16) & kTypeMask;
        if (type == kTypeLink)
            return Kind::kLink;
        if (type == kTypeDir)
            return Kind::kFolder;
        if (type != 0 && type != kTypeRegular)
            return Kind::kSpecial;
    }
    if (!name.empty() && IsSeparator(name.back()))
        return Kind::kFolder;
    return Kind::kFile;
}

// Where a member's bytes go: the new file and how much is in it, or memory;
// nowhere (fd -1, no memory) when the member is only tested.
// Or each piece handed to `put`, whose false stops the copy.
struct Sink {
    int fd;
    std::int64_t written = 0;
    std::string* mem = nullptr;
    const std::function<bool(const void*, std::size_t)>* put = nullptr;
    bool cancelled = false;
    bool Put(const void* p, std::size_t n)
    {
        if (put != nullptr && !(*put)(p, n)) {
            cancelled = true;
            return false;
        }
        if (mem != nullptr)
            mem->append(static_cast<const char*>(p), n);
        else if (fd >= 0 && !plat::WriteAtFd(fd, written, p, n))
            return false;
        written += static_cast<std::int64_t>(n);
        return true;
    }
};

// The outcome of copying one member: ok, or the libzip error code (a read
// or data fault) or a write fault (errno set).
struct Copied {
    bool ok = true;
    bool writeFault = false;
    int zipError = ZIP_ER_OK;
    bool stopped = false; // an interrupt came (inside pktsift only)
    std::string why; // the reader's own text, when it gave one
    std::uint32_t storedCrc = 0, computedCrc = 0; // for ZIP_ER_CRC
};

Copied Fault(int zipError)
{
    Copied c;
    c.ok = false;
    c.zipError = zipError;
    return c;
}

Copied Stopped()
{
    Copied c;
    c.ok = false;
    c.stopped = true;
    return c;
}

Copied WriteFault()
{
    Copied c;
    c.ok = false;
    c.writeFault = true;
    return c;
}

// A fault of the stored bytes' reader: libzip's code, and its words when
// our own reader read them.
Copied ReadFault(const RawMember& zf)
{
    Copied c = Fault(zf.ZipError());
    c.why = zf.Why();
    return c;
}

// Deflated and stored members: their stored bytes (read here, or handed
// over by libzip with ZIP_FL_COMPRESSED) are inflated by ISA-L, which takes
// well under half of zlib's time; the CRC-32 and the size are checked here
// as libzip would.
Copied CopyRaw(const ZipArchive& zip, std::size_t i, const MemberStat& st, Sink& out)
{
    RawMember zf;
    if (!zip.OpenRaw(i, zf))
        return ReadFault(zf);
    // A small member gets buffers its size: large ones would be mapped and
    // unmapped for each of a packet's small files, which costs more than
    // inflating them.
    const auto fit = [](std::uint64_t size, std::size_t most) {
        return static_cast<std::size_t>(std::clamp<std::uint64_t>(size + 1, 4096, most));
    };
    const std::size_t inSize = fit(st.compSize, kInBuffer);
    const std::size_t outSize = fit(st.size, kOutBuffer);
    std::unique_ptr<unsigned char[]> in(new unsigned char[inSize]);
    std::unique_ptr<unsigned char[]> buf(new unsigned char[outSize]);
    std::uint32_t crc = 0;
    std::uint64_t total = 0;
    Copied result;
    if (st.method == ZIP_CM_STORE) {
        std::int64_t n;
        while ((n = zf.Read(buf.get(), outSize)) > 0) {
            if (plat::StopWanted())
                return Stopped();
            crc = crc32_gzip_refl(crc, buf.get(), static_cast<std::uint64_t>(n));
            total += static_cast<std::uint64_t>(n);
            if (!out.Put(buf.get(), static_cast<std::size_t>(n)))
                return out.cancelled ? Stopped() : WriteFault();
        }
        if (n < 0) {
            result = ReadFault(zf);
            // libzip checks a stored member's CRC-32 itself, after its last
            // byte: the values are the ones seen here.
            if (result.zipError == ZIP_ER_CRC) {
                result.storedCrc = st.crc;
                result.computedCrc = crc;
            }
        }
    } else {
        // Not cleared first: isal_inflate_init sets what the inflate reads,
        // and clearing all 87 KB took longer than inflating a small member.
        std::unique_ptr<inflate_state> state(new inflate_state);
        isal_inflate_init(state.get());
        state->crc_flag = ISAL_GZIP_NO_HDR; // raw deflate; the CRC-32 of the output kept
        bool inputEnded = false;
        while (state->block_state != ISAL_BLOCK_FINISH) {
            if (plat::StopWanted())
                return Stopped();
            if (state->avail_in == 0 && !inputEnded) {
                const std::int64_t n = zf.Read(in.get(), inSize);
                if (n < 0) {
                    result = ReadFault(zf);
                    break;
                }
                inputEnded = n == 0;
                state->next_in = in.get();
                state->avail_in = static_cast<std::uint32_t>(n);
            }
            state->next_out = buf.get();
            state->avail_out = static_cast<std::uint32_t>(outSize);
            int rc = isal_inflate(state.get());
            std::size_t got = outSize - state->avail_out;
            if (rc != ISAL_DECOMP_OK || (got == 0 && inputEnded && state->avail_in == 0 &&
                                         state->block_state != ISAL_BLOCK_FINISH)) {
                result = Fault(ZIP_ER_COMPRESSED_DATA);
                break;
            }
            total += got;
            if (total > st.size) {
                result = Fault(ZIP_ER_INCONS);
                break;
            }
            if (got > 0 && !out.Put(buf.get(), got))
                return out.cancelled ? Stopped() : WriteFault();
        }
        crc = state->crc;
    }
    if (result.ok && total != st.size)
        return Fault(ZIP_ER_INCONS);
    if (result.ok && crc != st.crc) {
        result = Fault(ZIP_ER_CRC);
        result.storedCrc = st.crc;
        result.computedCrc = crc;
    }
    return result;
}

// Any other method or an encrypted member: libzip decompresses and checks
// (only libzip reads the index of such an archive).
Copied CopyThroughLibzip(const ZipArchive& zip, std::size_t i, Sink& out)
{
    zip_t* za = zip.Libzip();
    zip_file_t* zf = za == nullptr ? nullptr : zip_fopen_index(za, i, 0);
    if (zf == nullptr) {
        Copied c = Fault(ZIP_ER_READ);
        c.why = za == nullptr ? "" : zip_strerror(za);
        return c;
    }
    std::unique_ptr<unsigned char[]> buf(new unsigned char[kOutBuffer]);
    zip_int64_t n;
    Copied result;
    while ((n = zip_fread(zf, buf.get(), kOutBuffer)) > 0)
        if (!out.Put(buf.get(), static_cast<std::size_t>(n))) {
            (void)zip_fclose(zf);
            return out.cancelled ? Stopped() : WriteFault();
        }
    if (n < 0) {
        result = Fault(ZIP_ER_READ);
        result.why = zip_file_strerror(zf);
    }
    (void)zip_fclose(zf);
    return result;
}

std::string ZipErrorText(int code)
{
    EndIfOutOfMemory(code);
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return text;
}

// What is wrong with a member that cannot be read, for a person.
std::string Damage(const Copied& c)
{
    switch (c.zipError) {
    case ZIP_ER_CRC:
        return "bad CRC (stored " + Hex8(c.storedCrc) + ", computed " + Hex8(c.computedCrc) + ")";
    case ZIP_ER_COMPRESSED_DATA:
        return "damaged compressed data";
    case ZIP_ER_INCONS:
        return "damaged: its data do not match its header";
    default:
        return c.why.empty() ? ZipErrorText(c.zipError) : c.why;
    }
}

// Writes member i to a new file in dir and renames it over dir + target:
// kOk, kFailed after a line that says why, or kStopped.
int Extract(Reporter& rep, const ZipArchive& zip, std::size_t i, std::string_view stored,
            const std::string& dir, const std::string& target)
{
    MemberStat st;
    if (std::string why; !zip.Stat(i, st, why)) {
        rep.Say("cannot read member %.*s: %s", static_cast<int>(stored.size()), stored.data(),
                why.c_str());
        return kFailed;
    }
    std::string temp;
    // A signal waits while the file is made, and then removes it.
    plat::HoldInterrupts();
    plat::Fd fd = plat::CreateExtractFd(dir, temp);
    if (!fd) {
        rep.Say("cannot write in %s: %s", dir.c_str(), std::strerror(errno));
        plat::ForgetOnInterrupt();
        return kFailed;
    }
    plat::RemoveOnInterrupt(temp);
    Sink sink{fd.Get()};
    Copied c = st.raw ? CopyRaw(zip, i, st, sink) : CopyThroughLibzip(zip, i, sink);
    std::string path = dir + target;
    bool ok = c.ok;
    if (c.stopped) {
        // Inside pktsift: the run removes its work directory.
    } else if (!ok && c.writeFault) {
        rep.Say("cannot write %s: %s", path.c_str(), std::strerror(errno));
    } else if (!ok) {
        // The extraction keeps its words; the test (-t) says more.
        std::string why = c.why.empty() ? ZipErrorText(c.zipError) : c.why;
        rep.Say("cannot read member %.*s: %s", static_cast<int>(stored.size()), stored.data(),
                why.c_str());
    } else {
        // The member's own time: a file the packer then finds with another
        // time was written after the unpack (zip_pack.cpp).
        if (st.hasMtime)
            (void)plat::SetMtimeFd(fd.Get(), st.mtime);
        plat::HoldInterrupts();
        if (!fd.Reset() || !plat::RenameFile(temp, path)) {
            rep.Say("cannot write %s: %s", path.c_str(), std::strerror(errno));
            ok = false;
        }
    }
    if (!ok) {
        (void)fd.Reset();
        (void)plat::RemoveFile(temp);
    }
    plat::ForgetOnInterrupt();
    return ok ? kOk : c.stopped ? kStopped : kFailed;
}

// Member i inflated into held[target], replacing what another member of
// that name left there, as a file renamed over it would: kOk, or kFailed
// after the line the extraction says, or kStopped.
int ExtractHeld(Reporter& rep, const ZipArchive& zip, std::size_t i, std::string_view stored,
                const std::string& target, HeldMembers& held)
{
    MemberStat st;
    if (std::string why; !zip.Stat(i, st, why)) {
        rep.Say("cannot read member %.*s: %s", static_cast<int>(stored.size()), stored.data(),
                why.c_str());
        return kFailed;
    }
    std::string bytes;
    if (st.hasSize)
        bytes.reserve(static_cast<std::size_t>(st.size));
    Sink sink{-1};
    sink.mem = &bytes;
    const Copied c = st.raw ? CopyRaw(zip, i, st, sink) : CopyThroughLibzip(zip, i, sink);
    if (c.stopped)
        return kStopped;
    if (!c.ok) {
        const std::string why = c.why.empty() ? ZipErrorText(c.zipError) : c.why;
        rep.Say("cannot read member %.*s: %s", static_cast<int>(stored.size()), stored.data(),
                why.c_str());
        return kFailed;
    }
    held[target] = std::move(bytes);
    return kOk;
}

} // namespace

int TestZip(const ZipArchive& zip, std::vector<std::pair<std::string, std::string>>& damaged)
{
    const std::size_t count = zip.Count();
    for (std::size_t i = 0; i < count; ++i) {
        const char* raw = zip.Name(i);
        if (raw == nullptr || MemberKind(zip, i, raw) != Kind::kFile)
            continue;
        MemberStat st;
        if (std::string why; !zip.Stat(i, st, why)) {
            damaged.emplace_back(raw, why);
            continue;
        }
        Sink nowhere{-1};
        const Copied c = st.raw ? CopyRaw(zip, i, st, nowhere) : CopyThroughLibzip(zip, i, nowhere);
        if (c.stopped)
            return kStopped;
        if (!c.ok)
            damaged.emplace_back(raw, Damage(c));
    }
    return damaged.empty() ? kOk : kFailed;
}

namespace {

// Whether a name is one of a packet's own files (by its extension).
bool PacketFile(const std::string& base)
{
    const std::string folded = FoldName(base);
    const std::size_t dot = folded.rfind('.');
    if (dot == std::string::npos)
        return false;
    const std::string ext = folded.substr(dot);
    return ext == ".INF" || ext == ".MIX" || ext == ".FTI" || ext == ".DAT" || ext == ".XTI";
}

// The folded base names of the packet's texts: NAME.DAT for each NAME.INF
// among the members.
std::unordered_set<std::string> TextMembers(const ZipArchive& zip)
{
    std::unordered_set<std::string> texts;
    const std::size_t count = zip.Count();
    for (std::size_t k = 0; k < count; ++k) {
        const char* raw = zip.Name(k);
        std::string base;
        const char* why = nullptr;
        if (raw == nullptr || !MemberBaseName(raw, base, why))
            continue;
        std::string folded = FoldName(base);
        if (folded.size() > 4 && folded.compare(folded.size() - 4, 4, ".INF") == 0)
            texts.insert(folded.replace(folded.size() - 4, 4, ".DAT"));
    }
    return texts;
}

} // namespace

int ExtractZip(Reporter& rep, const ZipArchive& zip, const std::vector<std::string>& patterns,
               const std::string& dir, LeaveOut* leave, HeldMembers* held)
{
    const std::unordered_set<std::string> texts =
        leave != nullptr && leave->texts ? TextMembers(zip) : std::unordered_set<std::string>();
    DirIndex present; // held members start from nothing, as a new directory
    if (held == nullptr && !present.Load(dir)) {
        rep.Say("cannot read %s: %s", dir.c_str(), std::strerror(errno));
        return kFailed;
    }
    int status = kOk;
    const std::size_t count = zip.Count();
    for (std::size_t i = 0; i < count; ++i) {
        const char* raw = zip.Name(i);
        if (raw == nullptr)
            continue;
        std::string_view stored = raw;
        Kind kind = MemberKind(zip, i, stored);
        if (kind == Kind::kFolder)
            continue;
        std::string base;
        const char* why = nullptr;
        if (!MemberBaseName(stored, base, why) || kind != Kind::kFile) {
            if (why == nullptr)
                why = kind == Kind::kLink ? "symlink" : "special file";
            if (base.empty() || MatchesAny(patterns, base)) {
                rep.Say("skipped %s: %s", raw, why);
                status = kSkipped;
            }
            continue;
        }
        if (!MatchesAny(patterns, base))
            continue;
        if ((!texts.empty() && texts.count(FoldName(base)) != 0) ||
            (leave != nullptr && leave->others && !PacketFile(base))) {
            leave->left.push_back(base);
            continue;
        }
        if (plat::StopWanted())
            return kStopped;
        const std::string target = present.Resolve(base);
        if (const int r = held != nullptr ? ExtractHeld(rep, zip, i, stored, target, *held)
                                          : Extract(rep, zip, i, stored, dir, target);
            r != kOk)
            return r;
    }
    return status;
}

} // namespace arc

namespace arc {

namespace {

// Opens the archive open as `fd` for an extraction: false after the line
// that says why not.
bool OpenArchiveFd(Reporter& rep, ZipArchive& zip, int fd)
{
    int err = 0;
    if (zip.OpenFd(fd, err))
        return true;
    rep.Say("cannot open the archive: %s",
            err != ZIP_ER_OK ? ZipErrorText(err).c_str() : std::strerror(errno));
    return false;
}

// The same for the archive named `archive`, as libzip's opening words it.
bool OpenArchive(Reporter& rep, ZipArchive& zip, const std::string& archive)
{
    int err = 0;
    if (zip.Open(archive, err))
        return true;
    rep.Say("cannot open %s: %s", archive.c_str(), ZipErrorText(err).c_str());
    return false;
}

} // namespace

int ExtractZipFd(Reporter& rep, int fd, const std::vector<std::string>& patterns,
                 const std::string& dir)
{
    ZipArchive zip;
    if (!OpenArchiveFd(rep, zip, fd))
        return kFailed;
    return ExtractZip(rep, zip, patterns, dir);
}

GrowingExtract::GrowingExtract() = default;
GrowingExtract::~GrowingExtract() = default;

int GrowingExtract::Begin(Reporter& rep, int fd, const std::string& base)
{
    zip_ = std::make_unique<ZipArchive>();
    if (!OpenArchiveFd(rep, *zip_, fd))
        return kFailed;
    const std::string folded = FoldName(base);
    bool found = false;
    const std::size_t count = zip_->Count();
    for (std::size_t i = 0; i < count; ++i) {
        const char* raw = zip_->Name(i);
        std::string name;
        const char* why = nullptr;
        if (raw == nullptr || MemberKind(*zip_, i, raw) != Kind::kFile ||
            !MemberBaseName(raw, name, why) || FoldName(name) != folded)
            continue;
        // Of two, the later one: an extraction would write it over the first.
        found = true;
        index_ = i;
        stored_ = raw;
    }
    MemberStat st;
    std::string why;
    if (!found || !zip_->Stat(index_, st, why) || !st.hasSize) {
        if (why.empty())
            why =
                zip_->Libzip() != nullptr ? zip_strerror(zip_->Libzip()) : ZipErrorText(ZIP_ER_OK);
        rep.Say("cannot read member %s: %s", base.c_str(), why.c_str());
        return kFailed;
    }
    size_ = st.size;
    return kOk;
}

int GrowingExtract::Inflate(Reporter& rep, const std::function<bool(const void*, std::size_t)>& put)
{
    MemberStat st;
    if (std::string why; !zip_->Stat(index_, st, why)) {
        rep.Say("cannot read member %s: %s", stored_.c_str(), why.c_str());
        return kFailed;
    }
    Sink sink{-1};
    sink.put = &put;
    const Copied c =
        st.raw ? CopyRaw(*zip_, index_, st, sink) : CopyThroughLibzip(*zip_, index_, sink);
    if (c.stopped)
        return kStopped;
    if (!c.ok) {
        const std::string why = c.why.empty() ? ZipErrorText(c.zipError) : c.why;
        rep.Say("cannot read member %s: %s", stored_.c_str(), why.c_str());
        return kFailed;
    }
    return kOk;
}

bool MembersFit(const std::string& archive, std::uint64_t each, std::uint64_t all,
                std::vector<std::string>* names)
{
    ZipArchive zip;
    int err = 0;
    if (!zip.Open(archive, err))
        return false;
    std::uint64_t total = 0;
    bool fit = true;
    const std::size_t count = zip.Count();
    for (std::size_t k = 0; k < count && fit; ++k) {
        MemberStat st;
        std::string why;
        fit = zip.Stat(k, st, why) && st.hasSize && st.size <= each && st.size <= all - total;
        if (fit)
            total += st.size;
        if (fit && names != nullptr && st.name != nullptr)
            names->emplace_back(st.name);
    }
    return fit;
}

int UnzipCommand(Reporter& rep, const std::vector<std::string>& args, std::string& out,
                 LeaveOut* leave, HeldMembers* held)
{
    if (args.size() == 2 && EqualIgnoreCase(args[0], "-v")) {
        ZipArchive zip;
        if (!OpenArchive(rep, zip, ArchiveName(args[1], ".ZIP")))
            return kFailed;
        // NUL ends each name: a stored name may hold a line end.
        const std::size_t count = zip.Count();
        for (std::size_t k = 0; k < count; ++k)
            if (const char* raw = zip.Name(k))
                out.append(raw, std::strlen(raw) + 1);
        return kOk;
    }
    if (args.size() == 2 && EqualIgnoreCase(args[0], "-t")) {
        const std::string archive = ArchiveName(args[1], ".ZIP");
        std::vector<std::pair<std::string, std::string>> damaged;
        int err = 0;
        ZipArchive zip;
        if (!zip.Open(archive, err)) {
            damaged.emplace_back("", ZipErrorText(err));
        } else if (TestZip(zip, damaged) == kStopped) {
            return kStopped;
        }
        for (const auto& [name, what] : damaged) {
            out.append(name.c_str(), name.size() + 1);
            out.append(what.c_str(), what.size() + 1);
        }
        return damaged.empty() ? kOk : kFailed;
    }
    std::size_t a = 0;
    for (; a < args.size() && !args[a].empty() && args[a][0] == '-'; ++a)
        if (!EqualIgnoreCase(args[a], "-o")) {
            rep.Say("unknown option %s", args[a].c_str());
            return kUsage;
        }
    if (a >= args.size()) {
        rep.Say("usage: PKUNZIP.EXE [-o] ARCHIVE [PATTERN...] [DIR\\]");
        return kUsage;
    }
    std::string archive = ArchiveName(args[a++], ".ZIP");
    std::vector<std::string> patterns;
    std::string dir;
    SplitExtractArgs(
        std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(a), args.end()),
        patterns, dir);
    if (held == nullptr && !plat::IsDirectory(dir)) {
        rep.Say("%s is not a directory", dir.c_str());
        return kFailed;
    }
    if (held == nullptr && !ExtractDirIsSafe(rep, dir))
        return kFailed;

    ZipArchive zip;
    if (!OpenArchive(rep, zip, archive))
        return kFailed;
    return ExtractZip(rep, zip, patterns, dir, leave, held);
}

} // namespace arc
