// zip_index_check [--mutate] ARCHIVE...
//
// For each archive: whether our own reader accepts it, and, when it does,
// that libzip reads the same members (index_against_libzip.hpp). With
// --mutate, also every variant of each accepted archive with one header
// byte changed (four values each) or one byte of a member's data, and cut
// or lengthened at its end: every variant our reader accepts must read
// alike too. Prints one line per
// archive; exit 0 when nothing differs, 1 when something does (each
// difference on stderr), 2 when an archive cannot be read.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archivers/tests/index_against_libzip.hpp"

namespace {

struct Tally {
    unsigned variants = 0, accepted = 0, mismatches = 0;
};

void Check(const std::string& label, const std::vector<unsigned char>& bytes, Tally& t)
{
    const arc::IndexComparison c = arc::CompareIndexWithLibzip(bytes.data(), bytes.size());
    ++t.variants;
    t.accepted += c.accepted ? 1 : 0;
    if (!c.mismatch.empty()) {
        ++t.mismatches;
        std::fprintf(stderr, "%s: %s\n", label.c_str(), c.mismatch.c_str());
    }
}

// The bytes that are headers: each member's local header, and everything
// after the last member's data (central directory, end record, comment).
std::vector<std::size_t> HeaderBytes(const std::vector<arc::ZipMember>& members, std::size_t size)
{
    std::vector<std::size_t> at;
    std::uint64_t dataEnd = 0;
    for (const arc::ZipMember& m : members) {
        for (std::uint64_t p = m.localOffset; p < m.dataOffset; ++p)
            at.push_back(static_cast<std::size_t>(p));
        dataEnd = std::max(dataEnd, m.dataOffset + m.compSize);
    }
    for (std::uint64_t p = dataEnd; p < size; ++p)
        at.push_back(static_cast<std::size_t>(p));
    return at;
}

void Mutate(const std::string& name, const std::vector<unsigned char>& bytes, Tally& t)
{
    std::vector<arc::ZipMember> members;
    if (!arc::ReadZipIndex(bytes.data(), bytes.size(), members))
        return;
    std::vector<unsigned char> v = bytes;
    for (const std::size_t p : HeaderBytes(members, bytes.size())) {
        const unsigned char was = bytes[p];
        for (const unsigned char to :
             {static_cast<unsigned char>(was ^ 0x01), static_cast<unsigned char>(was ^ 0x80),
              static_cast<unsigned char>(0x00), static_cast<unsigned char>(0xFF)}) {
            if (to == was)
                continue;
            v[p] = to;
            Check(name + " byte " + std::to_string(p) + "=" + std::to_string(to), v, t);
        }
        v[p] = was;
    }
    // Damaged data: the first, a middle and the last stored byte of each
    // member changed, which the test must name alike through either reader.
    for (const arc::ZipMember& m : members)
        for (const std::uint64_t at :
             {m.dataOffset, m.dataOffset + m.compSize / 2, m.dataOffset + m.compSize - 1})
            if (m.compSize > 0) {
                const auto p = static_cast<std::size_t>(at);
                v[p] = static_cast<unsigned char>(bytes[p] ^ 0x55);
                Check(name + " data byte " + std::to_string(p), v, t);
                v[p] = bytes[p];
            }
    for (std::size_t cut = 1; cut <= 64 && cut <= bytes.size(); ++cut)
        Check(name + " cut " + std::to_string(cut),
              std::vector<unsigned char>(bytes.begin(), bytes.end() - static_cast<long>(cut)), t);
    for (const std::size_t more : {1, 2, 22}) {
        std::vector<unsigned char> longer = bytes;
        longer.resize(bytes.size() + more, 0);
        Check(name + " plus " + std::to_string(more), longer, t);
    }
}

} // namespace

int main(int argc, char** argv)
{
    bool mutate = false;
    int status = 0;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--mutate") == 0) {
            mutate = true;
            continue;
        }
        std::ifstream in(argv[a], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", argv[a]);
            return 2;
        }
        const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                               std::istreambuf_iterator<char>());
        Tally t;
        Check(argv[a], bytes, t);
        const bool accepted = t.accepted == 1;
        if (mutate)
            Mutate(argv[a], bytes, t);
        std::printf("%s %s", accepted ? "accepted" : "refused", argv[a]);
        if (mutate)
            std::printf(" (%u variants, %u accepted)", t.variants, t.accepted);
        std::printf("\n");
        if (t.mismatches != 0)
            status = 1;
    }
    return status;
}
