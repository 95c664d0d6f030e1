#include "report/text_export.hpp"

#include <cstring>

namespace pkt {

void ExportTitle(Context& ctx, const std::string& areaName)
{
    ctx.io.con.Print(ctx.io.fout, "[tit] %s\n", areaName.c_str());
}

void ExportMessage(Context& ctx, TextFile& dat)
{
    const FTI_REC& r = ctx.pk.FtiRec;
    plat::Console& con = ctx.io.con;
    std::FILE* out = ctx.io.fout;

    con.Print(out, "[subt] %s\n", CStr(r.subject).c_str());
    con.Print(out, "[txt]\n");
    con.Print(out, "%-15s -> %-15s\n", CStr(r.from).c_str(), CStr(r.to).c_str());

    // The whole text is copied, whatever its length. What .DAT does not hold
    // is never read: it stands as zero bytes, as a short read would leave.
    // Past 65,535 bytes, which a 16-bit count cannot hold, the missing part
    // is left out instead, so that a damaged length cannot turn into
    // gigabytes of NUL bytes.
    std::int64_t msglen = r.msglength.get() > 0 ? r.msglength.get() : 0;
    std::int64_t held = dat.Held(r.msgptr.get(), r.msglength.get());
    if (msglen > 65535)
        msglen = held;
    std::int64_t at = r.msgptr.get();
    auto fill = [&](char* buf, std::size_t n) {
        std::memset(buf, 0, 256);
        const std::size_t take =
            held < static_cast<std::int64_t>(n) ? static_cast<std::size_t>(held) : n;
        if (take > 0)
            (void)dat.Read(at, buf, take);
        held -= static_cast<std::int64_t>(take);
        at += static_cast<std::int64_t>(take);
    };

    char buf[256];
    char conv[80];
    // Every full piece ahead of the last 1 to 80 bytes has its line ends
    // converted: CR, and CR LF when both lie inside the piece, become one
    // line end. buf[80] is always zero, so a CR that ends a piece stands alone.
    while (msglen > 80) {
        fill(buf, 80);
        msglen -= 80;
        std::size_t n = 0;
        for (int i = 0; i < 80; ++i) {
            if (buf[i] == '\r') {
                conv[n++] = '\n';
                if (buf[i + 1] == '\n')
                    ++i;
            } else {
                conv[n++] = buf[i];
            }
        }
        con.Write(out, conv, n);
    }
    // The last piece is written as a string, unconverted.
    if (msglen != 0) {
        fill(buf, static_cast<std::size_t>(msglen));
        con.Write(out, buf, std::strlen(buf));
    }
    con.Print(out, "\n");
    con.Print(out, "[endt]\n");
}

void ExportMessage(Context& ctx)
{
    TextFile dat(ctx.pk.fdat.get());
    ExportMessage(ctx, dat);
}

} // namespace pkt
