/*
 * Recognises a conference's index file by its name and turns index bytes into block numbers. The
 * loader calls the two apart: names first, while it goes through the directory, and the bytes
 * later.
 */
#include "qwk/index_files.hpp"

#include <cstring>

namespace qwk {

bool IndexConference(std::string_view name, std::uint16_t& conference)
{
    const std::size_t dot = name.find('.');
    // The 4 counts the dot too, so ext below holds exactly three characters.
    if (dot == 0 || dot == std::string_view::npos || name.size() - dot != 4)
        return false;
    std::string_view ext = name.substr(dot + 1);
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (up(ext[0]) != 'N' || up(ext[1]) != 'D' || up(ext[2]) != 'X')
        return false;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < dot; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return false;
        v = v * 10 + static_cast<std::uint32_t>(name[i] - '0');
        // Tested after each digit: v is at most 65535 * 10 + 9 here, so it cannot wrap.
        if (v > 65535)
            return false;
    }
    conference = static_cast<std::uint16_t>(v);
    return true;
}

void ParseIndex(std::string_view bytes, IndexFile& out)
{
    out.blocks.clear();
    out.conference_bytes.clear();
    out.partial_record = bytes.size() % kNdxSize != 0;
    const std::size_t n = bytes.size() / kNdxSize;
    out.blocks.reserve(n);
    out.conference_bytes.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        NDX_REC r;
        std::memcpy(&r, bytes.data() + i * kNdxSize, sizeof r);
        // The first record settles the form for the whole file.
        if (i == 0)
            out.form = GuessNdxForm(r);
        out.blocks.push_back(NdxRecordValue(r, out.form));
        out.conference_bytes.push_back(r.conference);
    }
}

} // namespace qwk
