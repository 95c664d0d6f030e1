#include "report/message_report.hpp"

#include <cstring>

#include "report/dat_text.hpp"

namespace pkt {

int ListMsg(Context& ctx, std::int64_t datSize)
{
    const FTI_REC& r = ctx.pk.FtiRec;
    plat::Console& con = ctx.io.con;
    std::FILE* out = ctx.io.fout;

    con.Print(out, "Message %d ======================\n", static_cast<int>(ctx.pk.record_num));
    con.Print(out, "From: %-35s To: %-35s\n", CStr(r.from).c_str(), CStr(r.to).c_str());
    con.Print(out, "Subj: %-71s\n", CStr(r.subject).c_str());
    con.Print(out, "Data: %s\n", CStr(r.date).c_str());
    con.Print(out, "number : %u\n", static_cast<unsigned>(r.msgnum.get()));

    // The text goes out in pieces of 80 bytes, each printed as a string, so a
    // NUL ends only its own piece. Bytes that .DAT does not hold would read as
    // zeros and print nothing, so the pieces stop where the file ends.
    std::int64_t msglen = TextBytesHeld(datSize, r.msgptr.get(), r.msglength.get());
    if (msglen > 0 && std::fseek(ctx.pk.fdat.get(), r.msgptr.get(), SEEK_SET) != 0)
        msglen = 0;
    char buf[256];
    while (msglen > 0) {
        const std::size_t piece = msglen > 80 ? 80 : static_cast<std::size_t>(msglen);
        std::memset(buf, 0, sizeof buf);
        (void)std::fread(buf, 1, piece, ctx.pk.fdat.get());
        msglen -= static_cast<std::int64_t>(piece);
        con.Write(out, buf, std::strlen(buf));
    }
    con.Print(out, "\n\n");
    return 0;
}

int ListMsg(Context& ctx)
{
    return ListMsg(ctx, DatSize(ctx.pk.fdat.get()));
}

} // namespace pkt
