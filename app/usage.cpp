#include "app/usage.hpp"

namespace pkt {

const char* Version()
{
    return PKTSIFT_VERSION;
}

void PrintUsage(std::FILE* f)
{
    (void)std::fputs(
        "Usage: pktsift [options] ARCHIVE [LISTFILE]\n"
        "Works on one Blue Wave mail packet (zip, or ARJ with /ARJ): lists the\n"
        "owner's mail and long messages, tags them for the reader, then packs the\n"
        "packet back with its old date and time.\n"
        "\n"
        "Options start with /, | or - and may be typed in any case:\n"
        "  /S<n>          size threshold of the personal listing (default 700)\n"
        "  /F[text]       search sender, recipient, subject and text; tag the hits\n"
        "                 (without text: asked for on the console)\n"
        "  /LIST          full listing: header, area tables, every message\n"
        "  /GAMEBASE      export the listed messages with their texts\n"
        "  /NUM, /X       number subjects with the text length / remove the numbers\n"
        "  /SAME          mark repeated messages of an area for deletion\n"
        "  /A<n>=<name>   copy area n into the packet NAME.000 (/A<n>-<name> moves it)\n"
        "  /M             remove the bulletins named in the header\n"
        "  /T[file]       collect tag lines into FILE (default TAGLINE)\n"
        "  /W<dir>        work directory (default swork)\n"
        "  /NDEL          keep the work files\n"
        "  /P             wait for a key every 24 lines and before packing\n"
        "  /ARJ           unpack and pack with ARJ.EXE instead of PKUNZIP.EXE/PKZIP.EXE\n"
        "  /C<n>, /D<dir> accepted, no effect\n"
        "  --help, --version\n"
        "\n"
        "Listings go to LISTFILE when it is given and can be written, else to stdout.\n"
        "\n"
        "Exit status: 0 done; 1 no arguments; 2 parameter error (ERROR PARAMETER,\n"
        "NOMEM); 3 a packet file missing or not openable (NOINF, NOMIX, NOFTI,\n"
        "NODAT, NOXTI); 4 an archiver could not be started or failed; 5 a merge\n"
        "request was not carried out; 6 a file could not be written.\n",
        f);
}

} // namespace pkt
