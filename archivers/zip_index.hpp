// The members of a zip archive for reading only (list, test, extract), read
// by our own reader when the archive is an ordinary one, else by libzip: a
// run that only reads an ordinary packet never loads libzip.
#pragma once

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archivers/common.hpp"
#include "platform/fileio.hpp"

namespace arc {

// One member as the central directory describes it, with what its local
// header adds: where its stored bytes begin.
struct ZipMember {
    std::string name; // as stored (printable ASCII only)
    std::uint16_t madeBy = 0; // the high byte is the system (3: Unix)
    std::uint16_t flags = 0;
    std::uint16_t method = 0; // 0 stored, 8 deflated
    std::uint16_t dosTime = 0, dosDate = 0;
    std::uint32_t crc = 0;
    std::uint64_t compSize = 0, size = 0;
    std::uint32_t externalAttributes = 0;
    std::uint64_t localOffset = 0, dataOffset = 0;
    std::int64_t mtime = 0; // the DOS time as local time, as libzip gives it
};

// The index of an archive this reader fully understands, into `members` in
// the central directory's order; false for any other, which is then left to
// libzip. It accepts one disk, no zip64, no encryption, methods 0 and 8
// (a stored member's two sizes equal), names of printable ASCII without a
// UTF-8 name field, the central directory just before the one end record,
// counts that agree, local headers that agree with their entries, and
// members that do not overlap.
bool ReadZipIndex(const ByteReader& src, std::vector<ZipMember>& members);
bool ReadZipIndex(const unsigned char* data, std::size_t size, std::vector<ZipMember>& members);
bool ReadZipIndexFd(int fd, std::vector<ZipMember>& members);

// What the reading code needs of a member, from either reader.
struct MemberStat {
    // Stored or deflated, not encrypted, with its sizes and CRC known: its
    // stored bytes are read and inflated here.
    bool raw = false;
    bool hasSize = false, hasMtime = false;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t size = 0, compSize = 0;
    std::int64_t mtime = 0;
    const char* name = nullptr; // as libzip gives it (CP437 converted); valid with the archive
};

// The stored bytes of one member, read in order.
class RawMember {
public:
    RawMember() = default;
    RawMember(const RawMember&) = delete;
    RawMember& operator=(const RawMember&) = delete;
    ~RawMember();
    // Up to n bytes; 0 at the end; -1 on a fault (ZipError, Why).
    std::int64_t Read(void* buf, std::size_t n);
    int ZipError() const { return zipError_; }
    const std::string& Why() const { return why_; }

private:
    friend class ZipArchive;
    zip_file_t* zf_ = nullptr;
    int fd_ = -1;
    std::uint64_t at_ = 0, left_ = 0;
    int zipError_ = ZIP_ER_OK;
    std::string why_;
};

// An archive open for reading, whichever reader read its index.
class ZipArchive {
public:
    ZipArchive() = default;
    // Over an archive libzip opened; it stays the caller's.
    explicit ZipArchive(zip_t* za) : za_(za), ownsZa_(false) {}
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;
    ~ZipArchive();

    // The archive named `archive`: false with libzip's error code when it
    // cannot be opened.
    bool Open(const std::string& archive, int& zipError);
    // The archive open as `fd` (the descriptor stays the caller's): false
    // with libzip's error code, or with 0 and errno set.
    bool OpenFd(int fd, int& zipError);

    std::size_t Count() const;
    // The stored name, or nullptr.
    const char* Name(std::size_t i) const;
    bool ExternalAttributes(std::size_t i, std::uint8_t& opsys, std::uint32_t& attr) const;
    // False with libzip's words in `why`.
    bool Stat(std::size_t i, MemberStat& st, std::string& why) const;
    // The stored bytes of member i (Stat said raw): false with the fault in
    // `out`.
    bool OpenRaw(std::size_t i, RawMember& out) const;
    // libzip's handle when libzip read the index, for what only it does
    // (other methods, encryption); nullptr otherwise.
    zip_t* Libzip() const { return za_; }
    // Whether our own reader read the index.
    bool Own() const { return za_ == nullptr; }

private:
    zip_t* za_ = nullptr;
    bool ownsZa_ = true;
    plat::Fd ownFd_;
    int fd_ = -1;
    std::vector<ZipMember> members_;
};

} // namespace arc
