/*
 * Finds the main header by trying the 0x60 0xEA pairs near the start, then walks from header to
 * header, using each packed size to jump over the member's data. The memory and file forms wrap
 * their bytes in a ByteReader and share this walk. An early return leaves `readable` false but
 * keeps the members and the volume flag found so far.
 */
#include "archivers/arj_scan.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "platform/fileio.hpp"

namespace arc {

namespace {

constexpr std::size_t kMaxBasicHeader = 2600; // arj's own limit
constexpr std::size_t kSearchWindow = 256 * 1024;
constexpr std::size_t kFirstHeaderMin = 30;
constexpr std::uint8_t kVolumeFlag = 0x04; // continued in the next volume
constexpr std::uint8_t kExtFileFlag = 0x08; // begun in the previous volume

std::uint32_t Le32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::size_t Le16(const unsigned char* p)
{
    return static_cast<std::size_t>(p[0]) | static_cast<std::size_t>(p[1]) << 8;
}

struct Header {
    std::uint64_t next = 0; // first byte after the header and its extended headers
    std::vector<unsigned char> basic; // the basic header; empty: the end mark
};

// Reads the header at `at` (its 0x60 0xEA id); false when it is broken.
bool ReadHeader(const ByteReader& src, std::uint64_t at, Header& h)
{
    unsigned char id[4];
    if (!src.Read(at, id, 4) || id[0] != 0x60 || id[1] != 0xEA)
        return false;
    std::size_t basicSize = Le16(id + 2);
    h.basic.clear();
    h.next = at + 4;
    if (basicSize == 0)
        return true;
    // Checked before the buffer is sized. The lower bound also keeps the fixed offsets ScanArj
    // reads (4, 6 and 12 to 15) inside the header.
    if (basicSize > kMaxBasicHeader || basicSize < kFirstHeaderMin)
        return false;
    h.basic.resize(basicSize + 4);
    if (!src.Read(at + 4, h.basic.data(), basicSize + 4))
        return false;
    const unsigned char* b = h.basic.data();
    if (static_cast<std::uint32_t>(crc32(0L, b, static_cast<uInt>(basicSize))) !=
        Le32(b + basicSize))
        return false;
    // The first byte is the offset where the name starts; equal to basicSize it gives an empty
    // name.
    if (b[0] < kFirstHeaderMin || b[0] > basicSize)
        return false;
    // Drops the CRC, so that NameOf cannot run into it when the name has no terminating zero.
    h.basic.resize(basicSize);
    // With `at` 0 and a basic size of 40 this is 48; if a zero size follows at once, `next`
    // becomes 50.
    std::uint64_t p = at + 4 + basicSize + 4;
    for (;;) { // extended headers: size, data, CRC; a size of 0 ends them
        unsigned char len[2];
        if (!src.Read(p, len, 2))
            return false;
        std::size_t ext = Le16(len);
        p += 2;
        if (ext == 0)
            break;
        if (src.size < p || src.size - p < ext + 4)
            return false;
        p += ext + 4;
    }
    h.next = p;
    return true;
}

std::string NameOf(const std::vector<unsigned char>& b)
{
    std::size_t from = b[0];
    std::size_t end = from;
    while (end < b.size() && b[end] != 0)
        ++end;
    return std::string(reinterpret_cast<const char*>(b.data() + from), end - from);
}

} // namespace

ArjScan ScanArj(const ByteReader& src)
{
    ArjScan scan;
    Header h;
    std::size_t window = static_cast<std::size_t>(std::min<std::uint64_t>(src.size, kSearchWindow));
    std::vector<unsigned char> head(window);
    if (!src.Read(0, head.data(), window))
        return scan;
    std::size_t at = 0;
    // A chance pair inside a stub fails ReadHeader's checks and the search goes on; an end mark is
    // not taken for the main header either.
    for (; at + 1 < window; ++at)
        if (head[at] == 0x60 && head[at + 1] == 0xEA && ReadHeader(src, at, h) && !h.basic.empty())
            break;
    if (at + 1 >= window)
        return scan;
    scan.multiVolume = (h.basic[4] & kVolumeFlag) != 0;
    std::uint64_t p = h.next;
    for (;;) {
        if (!ReadHeader(src, p, h))
            return scan;
        if (h.basic.empty())
            break;
        ArjMember m;
        m.flags = h.basic[4];
        m.type = h.basic[6];
        m.name = NameOf(h.basic);
        std::uint64_t packed = Le32(h.basic.data() + 12);
        if ((m.flags & (kVolumeFlag | kExtFileFlag)) != 0)
            scan.multiVolume = true;
        // ReadHeader has read up to `next`, so the subtraction cannot wrap. With 1000 bytes,
        // `next` 900 and 101 packed, the member is cut short and not listed.
        if (src.size - h.next < packed)
            return scan;
        p = h.next + packed;
        scan.members.push_back(std::move(m));
    }
    scan.readable = true;
    return scan;
}

ArjScan ScanArj(const unsigned char* data, std::size_t size)
{
    MemoryReader r;
    r.size = size;
    r.data = data;
    return ScanArj(r);
}

ArjScan ScanArjFile(const std::string& path)
{
    plat::Fd fd = plat::OpenReadFd(path);
    plat::FdInfo info;
    // A negative size must be refused before the cast below makes it a huge unsigned one.
    if (!fd || !plat::StatFd(fd.Get(), info) || !info.regular || info.size < 0)
        return ArjScan();
    FdReader r;
    r.size = static_cast<std::uint64_t>(info.size);
    r.fd = fd.Get();
    return ScanArj(r);
}

} // namespace arc
