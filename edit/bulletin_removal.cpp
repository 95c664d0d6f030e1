#include "edit/bulletin_removal.hpp"

#include <string>

#include "edit/bulletin_name.hpp"
#include "packet/sink.hpp"
#include "platform/text.hpp"

namespace pkt {

namespace {

std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && plat::IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && plat::IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace

bool SafeBulletinName(std::string_view name, std::string_view packetName)
{
    std::string_view t = TrimBlanks(name);
    if (t.empty() || t == "." || t == ".." || t.front() == '-')
        return false;
    if (name.find_first_of("*?\\/") != std::string_view::npos)
        return false;
    for (const char* ext : {INFEXT, MIXEXT, FTIEXT, DATEXT, XTIEXT})
        if (plat::EqualIgnoreCase(t, std::string(packetName) + ext))
            return false;
    return true;
}

int DelMsgFile(Context& ctx)
{
    Packet& pk = ctx.pk;
    for (std::size_t i = 0; i < pk.MsgFile.size(); ++i) {
        Text<13>& field = pk.InfHead.readerfiles[i];
        if (field[0] == 0)
            continue;
        // A field without a NUL is a name of all 13 bytes.
        std::string name(FieldView(field));
        // Only the first byte is cleared; the reader takes the name as empty.
        field[0] = 0;
        const bool removable = SafeBulletinName(name, pk.Name);
        ctx.Out().Bulletin(ctx, name, removable);
        if (removable)
            pk.MsgFile[i] = name;
    }
    // Only the first 1230 bytes: a longer stored header keeps the rest, and
    // the area records stay where they were.
    std::FILE* f = pk.finf.get();
    if (f != nullptr) {
        (void)std::fseek(f, 0, SEEK_SET);
        (void)WriteRecord(f, pk.InfHead);
    }
    return 0;
}

} // namespace pkt
