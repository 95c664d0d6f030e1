// Our reader of a zip archive's index against libzip's reading of the same
// bytes: for an archive our reader accepts, libzip must open it too and
// report every member alike (name, method, sizes, CRC-32, time, system and
// attributes, and the same stored bytes where our reader says they begin),
// and the test of every member (what PKUNZIP.EXE -t and --check say) must
// find the same damage in the same words through either reader. Shared by
// the differential test and its fuzz target.
#pragma once

#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "archivers/unzip.hpp"
#include "archivers/zip_index.hpp"

namespace arc {

struct IndexComparison {
    bool accepted = false; // our reader took the archive
    std::string mismatch; // empty when libzip agrees (or our reader refused)
};

inline IndexComparison CompareIndexWithLibzip(const unsigned char* data, std::size_t size)
{
    IndexComparison r;
    std::vector<ZipMember> own;
    if (!ReadZipIndex(data, size, own))
        return r;
    r.accepted = true;
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* src = zip_source_buffer_create(data, size, 0, &ze);
    zip_t* za = src == nullptr ? nullptr : zip_open_from_source(src, ZIP_RDONLY, &ze);
    if (za == nullptr) {
        r.mismatch = std::string("libzip does not open it: ") + zip_error_strerror(&ze);
        if (src != nullptr)
            zip_source_free(src);
        zip_error_fini(&ze);
        return r;
    }
    zip_error_fini(&ze);
    const auto differ = [&](std::size_t i, const char* what, std::uint64_t mine,
                            std::uint64_t theirs) {
        r.mismatch = "member " + std::to_string(i) + " " + what + ": ours " + std::to_string(mine) +
                     ", libzip's " + std::to_string(theirs);
    };
    const zip_int64_t count = zip_get_num_entries(za, 0);
    if (count < 0 || static_cast<std::uint64_t>(count) != own.size())
        differ(0, "count", own.size(), static_cast<std::uint64_t>(count));
    constexpr zip_uint64_t kAll = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE |
                                  ZIP_STAT_MTIME | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD |
                                  ZIP_STAT_ENCRYPTION_METHOD;
    for (std::size_t i = 0; r.mismatch.empty() && i < own.size(); ++i) {
        const ZipMember& m = own[i];
        const char* raw = zip_get_name(za, i, ZIP_FL_ENC_RAW);
        zip_stat_t st;
        zip_stat_init(&st);
        std::uint8_t opsys = 0;
        std::uint32_t attr = 0;
        if (raw == nullptr || m.name != raw) {
            r.mismatch = "member " + std::to_string(i) + " name: ours " + m.name + ", libzip's " +
                         (raw == nullptr ? "none" : raw);
        } else if (zip_stat_index(za, i, 0, &st) != 0 || (st.valid & kAll) != kAll) {
            r.mismatch = "member " + std::to_string(i) + ": libzip's stat lacks fields";
        } else if (std::strcmp(st.name, raw) != 0) {
            r.mismatch = "member " + std::to_string(i) + ": libzip converts its name";
        } else if (st.size != m.size) {
            differ(i, "size", m.size, st.size);
        } else if (st.comp_size != m.compSize) {
            differ(i, "stored size", m.compSize, st.comp_size);
        } else if (st.crc != m.crc) {
            differ(i, "CRC-32", m.crc, st.crc);
        } else if (st.comp_method != m.method) {
            differ(i, "method", m.method, static_cast<std::uint64_t>(st.comp_method));
        } else if (st.encryption_method != ZIP_EM_NONE) {
            differ(i, "encryption", 0, st.encryption_method);
        } else if (static_cast<std::int64_t>(st.mtime) != m.mtime) {
            differ(i, "time", static_cast<std::uint64_t>(m.mtime),
                   static_cast<std::uint64_t>(st.mtime));
        } else if (zip_file_get_external_attributes(za, i, 0, &opsys, &attr) != 0 ||
                   opsys != (m.madeBy >> 8) || attr != m.externalAttributes) {
            differ(i, "attributes", m.externalAttributes, attr);
        } else {
            // The stored bytes libzip hands over are the ones at our offset.
            std::vector<unsigned char> bytes(static_cast<std::size_t>(m.compSize) + 1);
            zip_file_t* zf = zip_fopen_index(za, i, ZIP_FL_COMPRESSED);
            zip_int64_t got = 0, n = 0;
            while (zf != nullptr && got < static_cast<zip_int64_t>(bytes.size()) &&
                   (n = zip_fread(zf, bytes.data() + got, bytes.size() - got)) > 0)
                got += n;
            // libzip checks a stored member's CRC-32 itself and says so
            // after its last byte.
            if (n < 0 && m.method == 0 && zip_error_code_zip(zip_file_get_error(zf)) == ZIP_ER_CRC)
                n = 0;
            if (zf != nullptr)
                (void)zip_fclose(zf);
            if (zf == nullptr || n < 0 || static_cast<std::uint64_t>(got) != m.compSize ||
                m.dataOffset > size || size - m.dataOffset < m.compSize ||
                std::memcmp(bytes.data(), data + m.dataOffset, m.compSize) != 0)
                r.mismatch = "member " + std::to_string(i) + ": other stored bytes";
        }
    }
    if (r.mismatch.empty()) {
        // The whole test of the members, our reader's from a file of the
        // same bytes.
        std::vector<std::pair<std::string, std::string>> ours, theirs;
        std::FILE* f = std::tmpfile();
        ZipArchive ourArchive;
        int err = 0;
        if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fflush(f) != 0 ||
            !ourArchive.OpenFd(fileno(f), err) || !ourArchive.Own()) {
            r.mismatch = "our reader does not take it from a file";
        } else {
            (void)TestZip(ourArchive, ours);
            (void)TestZip(ZipArchive(za), theirs);
            for (std::size_t k = 0; r.mismatch.empty() && k < std::max(ours.size(), theirs.size());
                 ++k) {
                const auto said = [](const auto& v, std::size_t at) {
                    return at < v.size() ? v[at].first + ": " + v[at].second : std::string("-");
                };
                if (said(ours, k) != said(theirs, k))
                    r.mismatch = "the test says " + said(ours, k) + " here, " + said(theirs, k) +
                                 " through libzip";
            }
        }
        if (f != nullptr)
            (void)std::fclose(f);
    }
    zip_discard(za);
    return r;
}

} // namespace arc
