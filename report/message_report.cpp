#include "report/message_report.hpp"

#include <cstring>

#include "report/fixed_line.hpp"

namespace pkt {

int ListMsg(Context& ctx, TextFile& dat)
{
    return ListMsg(ctx.io.con, ctx.io.fout, ctx.pk.record_num, ctx.pk.FtiRec, dat);
}

int ListMsg(plat::Console& con, std::FILE* out, std::int32_t number, const FTI_REC& r,
            TextFile& dat)
{
    // "Message %d ======================\n", "From: %-35s To: %-35s\n",
    // "Subj: %-71s\n", "Data: %s\n", "number : %u\n": the head of every
    // message, built without stdio.
    {
        FixedLine head(con, out);
        head.Text("Message ").Signed(number).Text(" ======================\n");
        head.Text("From: ")
            .Left(FieldView(r.from), 35)
            .Text(" To: ")
            .Left(FieldView(r.to), 35)
            .Text("\n");
        head.Text("Subj: ").Left(FieldView(r.subject), 71).Text("\n");
        head.Text("Data: ").Text(FieldView(r.date)).Text("\n");
        head.Text("number : ").Unsigned(r.msgnum.get()).Text("\n");
    }

    // The text goes out in pieces of 80 bytes, each printed as a string, so a
    // NUL ends only its own piece. Bytes that .DAT does not hold would read as
    // zeros and print nothing, so the pieces stop where the file ends. The
    // pieces are read a fixed block of them at a time: the same output
    // without a read call for every 80 bytes.
    std::int64_t msglen = dat.Held(r.msgptr.get(), r.msglength.get());
    std::int64_t from = r.msgptr.get();
    constexpr std::size_t kPiece = 80;
    constexpr std::size_t kBlock = kPiece * 819; // 65,520 bytes, whatever the text's length
    while (msglen > 0) {
        const std::size_t want =
            msglen > static_cast<std::int64_t>(kBlock) ? kBlock : static_cast<std::size_t>(msglen);
        const std::string_view block = dat.View(from, want);
        const std::size_t got = block.size();
        if (got == 0)
            break;
        // A short read leaves zeros, which print nothing: the rest is dropped.
        // Without a NUL in the block its pieces print whole, back to back:
        // one write for all of them.
        if (std::memchr(block.data(), '\0', got) == nullptr) {
            con.Write(out, block.data(), got);
        } else {
            for (std::size_t at = 0; at < got; at += kPiece) {
                const std::size_t n = got - at < kPiece ? got - at : kPiece;
                const void* nul = std::memchr(block.data() + at, '\0', n);
                const std::size_t len =
                    nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) -
                                                              (block.data() + at))
                                   : n;
                con.Write(out, block.data() + at, len);
            }
        }
        if (got < want)
            break;
        msglen -= static_cast<std::int64_t>(got);
        from += static_cast<std::int64_t>(got);
    }
    con.Write(out, "\n\n", 2);
    return 0;
}

int ListMsg(Context& ctx)
{
    TextFile dat(ctx.pk.fdat.get());
    return ListMsg(ctx, dat);
}

} // namespace pkt
