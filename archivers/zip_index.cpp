// The layout follows PKWARE's description of the .ZIP format (APPNOTE.TXT,
// version 6.3.4): the end of central directory record (4.3.16), the central
// directory file headers (4.3.12), the local file headers (4.3.7) and the
// extra fields (4.5). What the reader accepts is narrower than the format:
// only archives whose reading by libzip (Debian's 1.7.3) gives the same
// members, times included, so that every job reads them as before; anything
// unusual or damaged goes on through libzip, which keeps its words for it.
#include "archivers/zip_index.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/clock.hpp"
#include "platform/paths.hpp"

namespace arc {

namespace {

// A little-endian integer that owns its bytes.
template <class T> class Le {
    std::array<std::uint8_t, sizeof(T)> b_{};

public:
    T get() const
    {
        T v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            v = static_cast<T>(v | static_cast<T>(T{b_[i]} << (8 * i)));
        return v;
    }
};
using Le16 = Le<std::uint16_t>;
using Le32 = Le<std::uint32_t>;
using Magic = std::array<std::uint8_t, 4>;

struct EndRecord {
    Magic magic;
    Le16 thisDisk, cdDisk, entriesHere, entries;
    Le32 cdSize, cdOffset;
    Le16 commentLength;
};
static_assert(sizeof(EndRecord) == 22 && alignof(EndRecord) == 1);

struct CentralHeader {
    Magic magic;
    Le16 madeBy, needed, flags, method, time, date;
    Le32 crc, compSize, size;
    Le16 nameLength, extraLength, commentLength, diskStart, internalAttributes;
    Le32 externalAttributes, localOffset;
};
static_assert(sizeof(CentralHeader) == 46 && alignof(CentralHeader) == 1);

struct LocalHeader {
    Magic magic;
    Le16 needed, flags, method, time, date;
    Le32 crc, compSize, size;
    Le16 nameLength, extraLength;
};
static_assert(sizeof(LocalHeader) == 30 && alignof(LocalHeader) == 1);

constexpr Magic kEndMagic{'P', 'K', 5, 6};
constexpr Magic kCentralMagic{'P', 'K', 1, 2};
constexpr Magic kLocalMagic{'P', 'K', 3, 4};
constexpr Magic kZip64LocatorMagic{'P', 'K', 6, 7};
constexpr std::size_t kZip64LocatorSize = 20;

// libzip looks for the end record in the last 64 KiB and a bit; a second
// signature there would make it weigh candidates, so any second one in a
// window wider than its is refused.
constexpr std::uint64_t kEndWindow = 0xFFFF + sizeof(EndRecord) + kZip64LocatorSize + 1024;

// Deflate's option bits (1, 2) and the data descriptor (3); encryption,
// UTF-8 names and everything else are left to libzip.
constexpr std::uint16_t kKnownFlags = 0x0002 | 0x0004 | 0x0008;
constexpr std::uint16_t kDataDescriptor = 0x0008;

// Extra fields libzip acts on: zip64 sizes, UTF-8 name and comment, AES.
bool ExtraLibzipReads(std::uint16_t id)
{
    return id == 0x0001 || id == 0x7075 || id == 0x6375 || id == 0x9901;
}

// Extra fields that fill their block exactly and that libzip only carries.
bool PlainExtra(const unsigned char* p, std::size_t n)
{
    while (n > 0) {
        if (n < 4)
            return false;
        const auto id = static_cast<std::uint16_t>(p[0] | p[1] << 8);
        const std::size_t len = static_cast<std::size_t>(p[2] | p[3] << 8);
        if (ExtraLibzipReads(id) || len > n - 4)
            return false;
        p += 4 + len;
        n -= 4 + len;
    }
    return true;
}

bool PrintableAscii(const unsigned char* p, std::size_t n)
{
    return std::all_of(p, p + n, [](unsigned char c) { return c >= 0x20 && c < 0x7F; });
}

// libzip's conversion of a DOS date and time: the fields as they are, the
// local zone deciding on summer time.
std::int64_t DosToEpoch(std::uint16_t time, std::uint16_t date)
{
    // The members of a packet mostly share one time; mktime looks at the
    // zone's file on every call.
    thread_local std::uint32_t lastKey = 0;
    thread_local std::int64_t last = 0;
    const std::uint32_t key = (std::uint32_t{date} << 16 | time) + 1;
    if (key == lastKey)
        return last;
    last = plat::LocalToEpoch(((date >> 9) & 127) + 1980, ((date >> 5) & 15) - 1, date & 31,
                              (time >> 11) & 31, (time >> 5) & 63, (time << 1) & 62);
    lastKey = key;
    return last;
}

template <class Record> Record Take(const unsigned char* p)
{
    Record r;
    std::memcpy(&r, p, sizeof r);
    return r;
}

// The end of the archive, read once: the end record, the central directory
// and, in a small archive, everything else too, so that the headers are
// read from memory.
struct Tail final : ByteReader {
    const ByteReader* src = nullptr;
    std::uint64_t base = 0;
    std::vector<unsigned char> bytes;
    bool Read(std::uint64_t at, void* out, std::size_t n) const override
    {
        if (at >= base && at - base <= bytes.size() && bytes.size() - (at - base) >= n) {
            if (n > 0)
                std::memcpy(out, bytes.data() + (at - base), n);
            return true;
        }
        return src->Read(at, out, n);
    }
};

bool FindEnd(const ByteReader& src, Tail& tail, EndRecord& end, std::uint64_t& endAt)
{
    if (src.size < sizeof(EndRecord))
        return false;
    const std::uint64_t window = std::min(src.size, kEndWindow);
    tail.src = &src;
    tail.size = src.size;
    tail.base = src.size - window;
    tail.bytes.resize(static_cast<std::size_t>(window));
    if (!src.Read(tail.base, tail.bytes.data(), tail.bytes.size()))
        return false;
    const unsigned char* const b = tail.bytes.data();
    const std::size_t n = tail.bytes.size();
    std::size_t found = n;
    for (const unsigned char* p = b; n - static_cast<std::size_t>(p - b) >= 4; ++p) {
        p = static_cast<const unsigned char*>(
            std::memchr(p, 'P', n - 3 - static_cast<std::size_t>(p - b)));
        if (p == nullptr)
            break;
        if (std::memcmp(p, kEndMagic.data(), 4) != 0)
            continue;
        if (found != n)
            return false;
        found = static_cast<std::size_t>(p - b);
    }
    if (found == n || n - found < sizeof(EndRecord))
        return false;
    end = Take<EndRecord>(b + found);
    if (found + sizeof(EndRecord) + end.commentLength.get() != n)
        return false;
    if (found >= kZip64LocatorSize &&
        std::memcmp(b + found - kZip64LocatorSize, kZip64LocatorMagic.data(), 4) == 0)
        return false;
    endAt = tail.base + found;
    return true;
}

bool ReadCentral(const ByteReader& src, const EndRecord& end, std::uint64_t endAt,
                 std::vector<ZipMember>& members)
{
    const std::uint64_t count = end.entries.get();
    const std::uint64_t cdSize = end.cdSize.get(), cdOffset = end.cdOffset.get();
    if (end.thisDisk.get() != 0 || end.cdDisk.get() != 0 || end.entriesHere.get() != count ||
        count == 0 || count == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF ||
        cdOffset + cdSize != endAt || cdSize < count * sizeof(CentralHeader))
        return false;
    std::vector<unsigned char> cd(static_cast<std::size_t>(cdSize));
    if (!src.Read(cdOffset, cd.data(), cd.size()))
        return false;
    members.clear();
    members.reserve(static_cast<std::size_t>(count));
    std::size_t at = 0;
    for (std::uint64_t k = 0; k < count; ++k) {
        if (cd.size() - at < sizeof(CentralHeader))
            return false;
        const auto h = Take<CentralHeader>(cd.data() + at);
        const std::size_t nameLen = h.nameLength.get(), extraLen = h.extraLength.get();
        const std::size_t commentLen = h.commentLength.get();
        const std::size_t whole = sizeof h + nameLen + extraLen + commentLen;
        if (h.magic != kCentralMagic || cd.size() - at < whole)
            return false;
        const unsigned char* name = cd.data() + at + sizeof h;
        ZipMember m;
        m.madeBy = h.madeBy.get();
        m.flags = h.flags.get();
        m.method = h.method.get();
        m.dosTime = h.time.get();
        m.dosDate = h.date.get();
        m.crc = h.crc.get();
        m.compSize = h.compSize.get();
        m.size = h.size.get();
        m.externalAttributes = h.externalAttributes.get();
        m.localOffset = h.localOffset.get();
        // A stored member whose two sizes differ: libzip's own check of it
        // says other words than the inflate's.
        if ((m.flags & ~kKnownFlags) != 0 || (m.method != 0 && m.method != 8) ||
            (m.method == 0 && m.compSize != m.size) || m.compSize == 0xFFFFFFFF ||
            m.size == 0xFFFFFFFF || m.localOffset == 0xFFFFFFFF || h.diskStart.get() != 0 ||
            nameLen == 0 || !PrintableAscii(name, nameLen) || !PlainExtra(name + nameLen, extraLen))
            return false;
        m.name.assign(reinterpret_cast<const char*>(name), nameLen);
        m.mtime = DosToEpoch(m.dosTime, m.dosDate);
        members.push_back(std::move(m));
        at += whole;
    }
    return at == cd.size();
}

// The local header of m agrees with its central entry; sets where its
// stored bytes begin.
bool ReadLocal(const ByteReader& src, std::uint64_t cdOffset, ZipMember& m)
{
    if (m.localOffset > cdOffset || cdOffset - m.localOffset < sizeof(LocalHeader) + m.name.size())
        return false;
    const std::uint64_t room = cdOffset - m.localOffset;
    std::array<unsigned char, sizeof(LocalHeader)> fixed;
    if (!src.Read(m.localOffset, fixed.data(), fixed.size()))
        return false;
    const auto h = Take<LocalHeader>(fixed.data());
    const std::size_t nameLen = h.nameLength.get(), extraLen = h.extraLength.get();
    if (h.magic != kLocalMagic || h.flags.get() != m.flags || h.method.get() != m.method ||
        nameLen != m.name.size() || room < sizeof h + nameLen + extraLen)
        return false;
    // With a data descriptor the local sizes and CRC may be 0: the central
    // entry's count, as libzip takes them.
    const auto agrees = [&](std::uint64_t local, std::uint64_t central) {
        return local == central || ((m.flags & kDataDescriptor) != 0 && local == 0);
    };
    if (!agrees(h.crc.get(), m.crc) || !agrees(h.compSize.get(), m.compSize) ||
        !agrees(h.size.get(), m.size))
        return false;
    std::vector<unsigned char> rest(nameLen + extraLen);
    if (!src.Read(m.localOffset + sizeof h, rest.data(), rest.size()) ||
        std::memcmp(rest.data(), m.name.data(), nameLen) != 0 ||
        !PlainExtra(rest.data() + nameLen, extraLen))
        return false;
    m.dataOffset = m.localOffset + sizeof h + nameLen + extraLen;
    return room - (sizeof h + nameLen + extraLen) >= m.compSize;
}

} // namespace

bool ReadZipIndex(const ByteReader& src, std::vector<ZipMember>& members)
{
    EndRecord end;
    std::uint64_t endAt = 0;
    Tail tail;
    if (!FindEnd(src, tail, end, endAt) || !ReadCentral(tail, end, endAt, members))
        return false;
    const std::uint64_t cdOffset = end.cdOffset.get();
    for (ZipMember& m : members)
        if (!ReadLocal(tail, cdOffset, m))
            return false;
    // No two members share bytes: each one's data ends before the next
    // local header (a data descriptor, if any, lies between).
    std::vector<const ZipMember*> byOffset;
    byOffset.reserve(members.size());
    for (const ZipMember& m : members)
        byOffset.push_back(&m);
    std::sort(byOffset.begin(), byOffset.end(), [](const ZipMember* a, const ZipMember* b) {
        return a->localOffset < b->localOffset;
    });
    for (std::size_t k = 1; k < byOffset.size(); ++k)
        if (byOffset[k - 1]->dataOffset + byOffset[k - 1]->compSize > byOffset[k]->localOffset)
            return false;
    return true;
}

bool ReadZipIndex(const unsigned char* data, std::size_t size, std::vector<ZipMember>& members)
{
    MemoryReader src;
    src.size = size;
    src.data = data;
    return ReadZipIndex(src, members);
}

bool ReadZipIndexFd(int fd, std::vector<ZipMember>& members)
{
    plat::FdInfo info;
    if (!plat::StatFd(fd, info) || !info.regular || info.size < 0)
        return false;
    FdReader src;
    src.size = static_cast<std::uint64_t>(info.size);
    src.fd = fd;
    return ReadZipIndex(src, members);
}

// ---- reading, whichever reader read the index

RawMember::~RawMember()
{
    if (zf_ != nullptr)
        (void)zip_fclose(zf_);
}

std::int64_t RawMember::Read(void* buf, std::size_t n)
{
    if (zf_ != nullptr) {
        const zip_int64_t got = zip_fread(zf_, buf, n);
        if (got < 0)
            zipError_ = zip_error_code_zip(zip_file_get_error(zf_));
        return got;
    }
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, left_));
    if (n == 0)
        return 0;
    const std::int64_t got = plat::ReadAtFd(fd_, static_cast<std::int64_t>(at_), buf, n);
    if (got <= 0) {
        // A file cut short or a failed read, as libzip words them.
        zipError_ = got == 0 ? ZIP_ER_EOF : ZIP_ER_READ;
        why_ =
            got == 0 ? "Premature end of file" : std::string("Read error: ") + std::strerror(errno);
        return -1;
    }
    at_ += static_cast<std::uint64_t>(got);
    left_ -= static_cast<std::uint64_t>(got);
    return got;
}

ZipArchive::~ZipArchive()
{
    if (za_ != nullptr && ownsZa_)
        zip_discard(za_);
}

bool ZipArchive::Open(const std::string& archive, int& zipError)
{
    zipError = ZIP_ER_OK;
    if (plat::Fd fd = plat::OpenReadFd(archive); fd && ReadZipIndexFd(fd.Get(), members_)) {
        fd_ = fd.Get();
        ownFd_ = std::move(fd);
        return true;
    }
    members_.clear();
    za_ = zip_open(plat::HostPath(archive).c_str(), ZIP_RDONLY, &zipError);
    return za_ != nullptr;
}

bool ZipArchive::OpenFd(int fd, int& zipError)
{
    zipError = ZIP_ER_OK;
    if (ReadZipIndexFd(fd, members_)) {
        fd_ = fd;
        return true;
    }
    members_.clear();
    plat::Fd own = plat::DupFd(fd);
    if (!own)
        return false;
    za_ = zip_fdopen(own.Get(), ZIP_RDONLY, &zipError);
    if (za_ == nullptr)
        return false;
    (void)own.Release(); // libzip closes it
    return true;
}

std::size_t ZipArchive::Count() const
{
    if (za_ == nullptr)
        return members_.size();
    const zip_int64_t n = zip_get_num_entries(za_, 0);
    return n < 0 ? 0 : static_cast<std::size_t>(n);
}

const char* ZipArchive::Name(std::size_t i) const
{
    if (za_ == nullptr)
        return i < members_.size() ? members_[i].name.c_str() : nullptr;
    return zip_get_name(za_, i, ZIP_FL_ENC_RAW);
}

bool ZipArchive::ExternalAttributes(std::size_t i, std::uint8_t& opsys, std::uint32_t& attr) const
{
    if (za_ != nullptr)
        return zip_file_get_external_attributes(za_, i, 0, &opsys, &attr) == 0;
    if (i >= members_.size())
        return false;
    opsys = static_cast<std::uint8_t>(members_[i].madeBy >> 8);
    attr = members_[i].externalAttributes;
    return true;
}

bool ZipArchive::Stat(std::size_t i, MemberStat& st, std::string& why) const
{
    st = MemberStat();
    if (za_ == nullptr) {
        if (i >= members_.size())
            return false;
        const ZipMember& m = members_[i];
        st.raw = st.hasSize = st.hasMtime = true;
        st.method = m.method;
        st.crc = m.crc;
        st.size = m.size;
        st.compSize = m.compSize;
        st.mtime = m.mtime;
        st.name = m.name.c_str();
        return true;
    }
    zip_stat_t zs;
    zip_stat_init(&zs);
    if (zip_stat_index(za_, i, 0, &zs) != 0) {
        why = zip_strerror(za_);
        return false;
    }
    constexpr zip_uint64_t kNeeded =
        ZIP_STAT_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    st.raw = (zs.valid & kNeeded) == kNeeded && zs.encryption_method == ZIP_EM_NONE &&
             (zs.comp_method == ZIP_CM_DEFLATE || zs.comp_method == ZIP_CM_STORE);
    st.hasSize = (zs.valid & ZIP_STAT_SIZE) != 0;
    st.hasMtime = (zs.valid & ZIP_STAT_MTIME) != 0;
    st.method = zs.comp_method;
    st.crc = zs.crc;
    st.size = zs.size;
    st.compSize = zs.comp_size;
    st.mtime = static_cast<std::int64_t>(zs.mtime);
    st.name = (zs.valid & ZIP_STAT_NAME) != 0 ? zs.name : nullptr;
    return true;
}

bool ZipArchive::OpenRaw(std::size_t i, RawMember& out) const
{
    if (za_ != nullptr) {
        out.zf_ = zip_fopen_index(za_, i, ZIP_FL_COMPRESSED);
        if (out.zf_ == nullptr)
            out.zipError_ = zip_error_code_zip(zip_get_error(za_));
        return out.zf_ != nullptr;
    }
    if (i >= members_.size())
        return false;
    out.fd_ = fd_;
    out.at_ = members_[i].dataOffset;
    out.left_ = members_[i].compSize;
    return true;
}

} // namespace arc
