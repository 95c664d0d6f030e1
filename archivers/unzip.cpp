#include "archivers/unzip.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_set>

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

Kind MemberKind(zip_t* za, zip_uint64_t i, std::string_view name)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(za, i, 0, &opsys, &attr) == 0 && opsys == ZIP_OPSYS_UNIX) {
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

// Deflated and stored members: libzip hands over the stored bytes
// (ZIP_FL_COMPRESSED) and ISA-L inflates them, which takes well under half
// of zlib's time; the CRC-32 and the size are checked here as libzip would.
Copied CopyRaw(zip_t* za, zip_uint64_t i, const zip_stat_t& st, Sink& out)
{
    zip_file_t* zf = zip_fopen_index(za, i, ZIP_FL_COMPRESSED);
    if (zf == nullptr)
        return Fault(zip_error_code_zip(zip_get_error(za)));
    // A small member gets buffers its size: large ones would be mapped and
    // unmapped for each of a packet's small files, which costs more than
    // inflating them.
    const auto fit = [](std::uint64_t size, std::size_t most) {
        return static_cast<std::size_t>(std::clamp<std::uint64_t>(size + 1, 4096, most));
    };
    const std::size_t inSize = fit(st.comp_size, kInBuffer);
    const std::size_t outSize = fit(st.size, kOutBuffer);
    std::unique_ptr<unsigned char[]> in(new unsigned char[inSize]);
    std::unique_ptr<unsigned char[]> buf(new unsigned char[outSize]);
    std::uint32_t crc = 0;
    std::uint64_t total = 0;
    Copied result;
    if (st.comp_method == ZIP_CM_STORE) {
        zip_int64_t n;
        while ((n = zip_fread(zf, buf.get(), outSize)) > 0) {
            if (plat::StopWanted()) {
                (void)zip_fclose(zf);
                return Stopped();
            }
            crc = crc32_gzip_refl(crc, buf.get(), static_cast<std::uint64_t>(n));
            total += static_cast<std::uint64_t>(n);
            if (!out.Put(buf.get(), static_cast<std::size_t>(n))) {
                (void)zip_fclose(zf);
                return out.cancelled ? Stopped() : WriteFault();
            }
        }
        if (n < 0)
            result = Fault(zip_error_code_zip(zip_file_get_error(zf)));
    } else {
        // Not cleared first: isal_inflate_init sets what the inflate reads,
        // and clearing all 87 KB took longer than inflating a small member.
        std::unique_ptr<inflate_state> state(new inflate_state);
        isal_inflate_init(state.get());
        state->crc_flag = ISAL_GZIP_NO_HDR; // raw deflate; the CRC-32 of the output kept
        bool inputEnded = false;
        while (state->block_state != ISAL_BLOCK_FINISH) {
            if (plat::StopWanted()) {
                (void)zip_fclose(zf);
                return Stopped();
            }
            if (state->avail_in == 0 && !inputEnded) {
                zip_int64_t n = zip_fread(zf, in.get(), inSize);
                if (n < 0) {
                    result = Fault(zip_error_code_zip(zip_file_get_error(zf)));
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
            if (got > 0 && !out.Put(buf.get(), got)) {
                (void)zip_fclose(zf);
                return out.cancelled ? Stopped() : WriteFault();
            }
        }
        crc = state->crc;
    }
    (void)zip_fclose(zf);
    if (result.ok && total != st.size)
        return Fault(ZIP_ER_INCONS);
    if (result.ok && crc != st.crc) {
        result = Fault(ZIP_ER_CRC);
        result.storedCrc = st.crc;
        result.computedCrc = crc;
    }
    return result;
}

// Any other method or an encrypted member: libzip decompresses and checks.
Copied CopyThroughLibzip(zip_t* za, zip_uint64_t i, Sink& out)
{
    zip_file_t* zf = zip_fopen_index(za, i, 0);
    if (zf == nullptr) {
        Copied c = Fault(ZIP_ER_READ);
        c.why = zip_strerror(za);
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
int Extract(Reporter& rep, zip_t* za, zip_uint64_t i, std::string_view stored,
            const std::string& dir, const std::string& target)
{
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, i, 0, &st) != 0) {
        rep.Say("cannot read member %.*s: %s", static_cast<int>(stored.size()), stored.data(),
                zip_strerror(za));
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
    constexpr zip_uint64_t kNeeded =
        ZIP_STAT_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    bool raw = (st.valid & kNeeded) == kNeeded && st.encryption_method == ZIP_EM_NONE &&
               (st.comp_method == ZIP_CM_DEFLATE || st.comp_method == ZIP_CM_STORE);
    Copied c = raw ? CopyRaw(za, i, st, sink) : CopyThroughLibzip(za, i, sink);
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
        if (st.valid & ZIP_STAT_MTIME)
            (void)plat::SetMtimeFd(fd.Get(), static_cast<std::int64_t>(st.mtime));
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
int ExtractHeld(Reporter& rep, zip_t* za, zip_uint64_t i, std::string_view stored,
                const std::string& target, HeldMembers& held)
{
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, i, 0, &st) != 0) {
        rep.Say("cannot read member %.*s: %s", static_cast<int>(stored.size()), stored.data(),
                zip_strerror(za));
        return kFailed;
    }
    std::string bytes;
    if (st.valid & ZIP_STAT_SIZE)
        bytes.reserve(static_cast<std::size_t>(st.size));
    Sink sink{-1};
    sink.mem = &bytes;
    constexpr zip_uint64_t kNeeded =
        ZIP_STAT_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    const bool raw = (st.valid & kNeeded) == kNeeded && st.encryption_method == ZIP_EM_NONE &&
                     (st.comp_method == ZIP_CM_DEFLATE || st.comp_method == ZIP_CM_STORE);
    const Copied c = raw ? CopyRaw(za, i, st, sink) : CopyThroughLibzip(za, i, sink);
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

int TestZip(zip_t* za, std::vector<std::pair<std::string, std::string>>& damaged)
{
    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t k = 0; k < count; ++k) {
        const zip_uint64_t i = static_cast<zip_uint64_t>(k);
        const char* raw = zip_get_name(za, i, ZIP_FL_ENC_RAW);
        if (raw == nullptr || MemberKind(za, i, raw) != Kind::kFile)
            continue;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, i, 0, &st) != 0) {
            damaged.emplace_back(raw, zip_strerror(za));
            continue;
        }
        Sink nowhere{-1};
        constexpr zip_uint64_t kNeeded =
            ZIP_STAT_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
        const bool rawCopy = (st.valid & kNeeded) == kNeeded &&
                             st.encryption_method == ZIP_EM_NONE &&
                             (st.comp_method == ZIP_CM_DEFLATE || st.comp_method == ZIP_CM_STORE);
        const Copied c = rawCopy ? CopyRaw(za, i, st, nowhere) : CopyThroughLibzip(za, i, nowhere);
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
std::unordered_set<std::string> TextMembers(zip_t* za)
{
    std::unordered_set<std::string> texts;
    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t k = 0; k < count; ++k) {
        const char* raw = zip_get_name(za, static_cast<zip_uint64_t>(k), ZIP_FL_ENC_RAW);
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

int ExtractZip(Reporter& rep, zip_t* za, const std::vector<std::string>& patterns,
               const std::string& dir, LeaveOut* leave, HeldMembers* held)
{
    const std::unordered_set<std::string> texts =
        leave != nullptr && leave->texts ? TextMembers(za) : std::unordered_set<std::string>();
    DirIndex present; // held members start from nothing, as a new directory
    if (held == nullptr && !present.Load(dir)) {
        rep.Say("cannot read %s: %s", dir.c_str(), std::strerror(errno));
        return kFailed;
    }
    int status = kOk;
    zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t k = 0; k < count; ++k) {
        zip_uint64_t i = static_cast<zip_uint64_t>(k);
        const char* raw = zip_get_name(za, i, ZIP_FL_ENC_RAW);
        if (raw == nullptr)
            continue;
        std::string_view stored = raw;
        Kind kind = MemberKind(za, i, stored);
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
        if (const int r = held != nullptr ? ExtractHeld(rep, za, i, stored, target, *held)
                                          : Extract(rep, za, i, stored, dir, target);
            r != kOk)
            return r;
    }
    return status;
}

} // namespace arc

namespace arc {

int ExtractZipFd(Reporter& rep, int fd, const std::vector<std::string>& patterns,
                 const std::string& dir)
{
    plat::Fd own = plat::DupFd(fd);
    int err = 0;
    zip_t* za = own ? zip_fdopen(own.Get(), ZIP_RDONLY, &err) : nullptr;
    if (za == nullptr) {
        rep.Say("cannot open the archive: %s",
                own ? ZipErrorText(err).c_str() : std::strerror(errno));
        return kFailed;
    }
    (void)own.Release(); // libzip closes it
    const int status = ExtractZip(rep, za, patterns, dir);
    zip_discard(za);
    return status;
}

GrowingExtract::~GrowingExtract()
{
    if (za_ != nullptr)
        zip_discard(za_);
}

int GrowingExtract::Begin(Reporter& rep, int fd, const std::string& base)
{
    plat::Fd own = plat::DupFd(fd);
    int err = 0;
    za_ = own ? zip_fdopen(own.Get(), ZIP_RDONLY, &err) : nullptr;
    if (za_ == nullptr) {
        rep.Say("cannot open the archive: %s",
                own ? ZipErrorText(err).c_str() : std::strerror(errno));
        return kFailed;
    }
    (void)own.Release(); // libzip closes it
    const std::string folded = FoldName(base);
    bool found = false;
    const zip_int64_t count = zip_get_num_entries(za_, 0);
    for (zip_int64_t k = 0; k < count; ++k) {
        const auto i = static_cast<zip_uint64_t>(k);
        const char* raw = zip_get_name(za_, i, ZIP_FL_ENC_RAW);
        std::string name;
        const char* why = nullptr;
        if (raw == nullptr || MemberKind(za_, i, raw) != Kind::kFile ||
            !MemberBaseName(raw, name, why) || FoldName(name) != folded)
            continue;
        // Of two, the later one: an extraction would write it over the first.
        found = true;
        index_ = i;
        stored_ = raw;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (!found || zip_stat_index(za_, index_, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
        rep.Say("cannot read member %s: %s", base.c_str(), zip_strerror(za_));
        return kFailed;
    }
    size_ = st.size;
    return kOk;
}

int GrowingExtract::Inflate(Reporter& rep, const std::function<bool(const void*, std::size_t)>& put)
{
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za_, index_, 0, &st) != 0) {
        rep.Say("cannot read member %s: %s", stored_.c_str(), zip_strerror(za_));
        return kFailed;
    }
    Sink sink{-1};
    sink.put = &put;
    constexpr zip_uint64_t kNeeded =
        ZIP_STAT_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    const bool raw = (st.valid & kNeeded) == kNeeded && st.encryption_method == ZIP_EM_NONE &&
                     (st.comp_method == ZIP_CM_DEFLATE || st.comp_method == ZIP_CM_STORE);
    const Copied c = raw ? CopyRaw(za_, index_, st, sink) : CopyThroughLibzip(za_, index_, sink);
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
    int err = 0;
    zip_t* za = zip_open(plat::HostPath(archive).c_str(), ZIP_RDONLY, &err);
    if (za == nullptr)
        return false;
    std::uint64_t total = 0;
    bool fit = true;
    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t k = 0; k < count && fit; ++k) {
        zip_stat_t st;
        zip_stat_init(&st);
        fit = zip_stat_index(za, static_cast<zip_uint64_t>(k), 0, &st) == 0 &&
              (st.valid & ZIP_STAT_SIZE) != 0 && st.size <= each && st.size <= all - total;
        if (fit)
            total += st.size;
        if (fit && names != nullptr && (st.valid & ZIP_STAT_NAME) != 0 && st.name != nullptr)
            names->emplace_back(st.name);
    }
    zip_discard(za);
    return fit;
}

int UnzipCommand(Reporter& rep, const std::vector<std::string>& args, std::string& out,
                 LeaveOut* leave, HeldMembers* held)
{
    if (args.size() == 2 && EqualIgnoreCase(args[0], "-v")) {
        zip_t* za = OpenZip(rep, ArchiveName(args[1], ".ZIP"), ZIP_RDONLY);
        if (za == nullptr)
            return kFailed;
        // NUL ends each name: a stored name may hold a line end.
        const zip_int64_t count = zip_get_num_entries(za, 0);
        for (zip_int64_t k = 0; k < count; ++k)
            if (const char* raw = zip_get_name(za, static_cast<zip_uint64_t>(k), ZIP_FL_ENC_RAW))
                out.append(raw, std::strlen(raw) + 1);
        zip_discard(za);
        return kOk;
    }
    if (args.size() == 2 && EqualIgnoreCase(args[0], "-t")) {
        const std::string archive = ArchiveName(args[1], ".ZIP");
        std::vector<std::pair<std::string, std::string>> damaged;
        int err = 0;
        zip_t* za = zip_open(plat::HostPath(archive).c_str(), ZIP_RDONLY, &err);
        if (za == nullptr) {
            EndIfOutOfMemory(err);
            zip_error_t ze;
            zip_error_init_with_code(&ze, err);
            damaged.emplace_back("", zip_error_strerror(&ze));
            zip_error_fini(&ze);
        } else {
            const int r = TestZip(za, damaged);
            zip_discard(za);
            if (r == kStopped)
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

    zip_t* za = OpenZip(rep, archive, ZIP_RDONLY);
    if (za == nullptr)
        return kFailed;
    int status = ExtractZip(rep, za, patterns, dir, leave, held);
    zip_discard(za);
    return status;
}

} // namespace arc
