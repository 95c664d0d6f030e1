// NNN.NDX and PERSONAL.NDX: one 5-byte record per message ("QWK Mail Packet
// File Layout", P. Y. Lee), the message's header block number as an MBF
// single, or as an integer from some readers. Either may be missing, as
// readers rebuild them from MESSAGES.DAT.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qwk/records.hpp"

namespace qwk {

struct IndexFile {
    std::string name; // as it stands in the packet
    bool personal = false; // PERSONAL.NDX
    std::uint16_t conference = 0; // from the name NNN.NDX
    NdxForm form = NdxForm::kMbf;
    std::vector<std::uint32_t> blocks; // 1-based header block numbers
    std::vector<tBYTE> conference_bytes;
    bool partial_record = false; // the size is no multiple of 5
};

// The conference of an index file's name ("003.NDX", "3.ndx"); false for a
// name that is no NNN.NDX (PERSONAL.NDX included).
bool IndexConference(std::string_view name, std::uint16_t& conference);

// Parses an index file's bytes.
void ParseIndex(std::string_view bytes, IndexFile& out);

} // namespace qwk
