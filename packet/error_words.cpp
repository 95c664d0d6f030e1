/*
 * Maps a DOS error word to its text and exit status by indexing a constant table.
 */
#include "packet/error_words.hpp"

#include "packet/context.hpp"

namespace pkt {

const ErrorWordInfo& Info(ErrorWord w)
{
    // Rows must keep the enum's order: kNoInf is 3, so it picks the fourth row, NOINF.
    static const ErrorWordInfo kTable[] = {
        {"ERROR PARAMETER", kExitParameter},
        {"NOMEM FOR WORKPATH", kExitParameter},
        {"NOMEM FOR DATAPATH", kExitParameter},
        {"NOINF", kExitPacketFile},
        {"NOMIX", kExitPacketFile},
        {"NOFTI", kExitPacketFile},
        {"NODAT", kExitPacketFile},
        {"NOXTI", kExitPacketFile},
    };
    return kTable[static_cast<int>(w)];
}

} // namespace pkt
