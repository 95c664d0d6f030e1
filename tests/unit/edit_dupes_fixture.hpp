// Packets for the duplicate removal tests, built as anonymous temporary files
// and handed to DelSameMails through a Context of their own; and the pairwise
// search that the linear one must match in every effect, kept here only.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dos_context.hpp"
#include "edit/duplicate_detail.hpp"
#include "edit/duplicate_removal.hpp"
#include "packet/context.hpp"
#include "temp_files.hpp"

namespace dupes_test {

using Bytes = std::vector<std::uint8_t>;

struct Packet {
    Bytes fti, dat, xti;
    std::array<std::int16_t, 255> totals{};

    // Appends a header; the subject is taken as raw field bytes (up to 72,
    // the rest zero), so fields without a NUL or with bytes behind it can be
    // built.
    void Header(const std::string& subject, std::int32_t msgptr, std::int32_t msglength)
    {
        pkt::FTI_REC h{};
        for (std::size_t i = 0; i < subject.size() && i < h.subject.size(); ++i)
            h.subject[i] = static_cast<std::uint8_t>(subject[i]);
        pkt::SetField(h.from, "Some One");
        h.msgptr.set(msgptr);
        h.msglength.set(msglength);
        const auto* b = reinterpret_cast<const std::uint8_t*>(&h);
        fti.insert(fti.end(), b, b + sizeof h);
    }
    // Appends a text to .DAT and a header pointing at it.
    void Message(const std::string& subject, const std::string& text)
    {
        auto ptr = static_cast<std::int32_t>(dat.size());
        dat.insert(dat.end(), text.begin(), text.end());
        Header(subject, ptr, static_cast<std::int32_t>(text.size()));
    }
    void Status(std::uint8_t flags, std::uint8_t marks)
    {
        xti.push_back(flags);
        xti.push_back(marks);
    }
};

struct Result {
    std::string err, out;
    Bytes xti, fti, dat;
    int ret = 0;
};

inline std::FILE* TempWith(const Bytes& b)
{
    std::FILE* f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    if (f == nullptr)
        return nullptr;
    if (!b.empty()) {
        EXPECT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
    }
    std::rewind(f);
    return f;
}

inline Bytes Contents(std::FILE* f)
{
    return pkt::testing_files::ContentBytes(f);
}

// The real job, on a Context whose streams and area directory are set here;
// with a hash given, the job runs with it in place of its own.
inline Result RunReal(const Packet& p, pkt::dupes::HashFn hash = nullptr)
{
    pkt::DosContext ctx;
    ctx.pk.ffti.reset(TempWith(p.fti));
    ctx.pk.fdat.reset(TempWith(p.dat));
    ctx.pk.fxti.reset(TempWith(p.xti));
    for (std::size_t k = 0; k < p.totals.size(); ++k) {
        ctx.areas.MSGAREA[k].total = p.totals[k];
        ctx.areas.MSGAREA[k].area = p.totals[k] != 0 ? std::to_string(k + 1) : "";
    }
    Result r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.ret = hash != nullptr ? pkt::dupes::DelSameMailsHashed(ctx, hash) : pkt::DelSameMails(ctx);
    ctx.io.con.FlushAll();
    r.err = testing::internal::GetCapturedStderr();
    r.out = testing::internal::GetCapturedStdout();
    r.xti = Contents(ctx.pk.fxti.get());
    r.fti = Contents(ctx.pk.ffti.get());
    r.dat = Contents(ctx.pk.fdat.get());
    return r;
}

// The pairwise search, step by step: every pair of an area, both status
// records and both headers read afresh, every unmarked later partner written
// back. A header or text the files do not hold in full takes no part in a
// comparison. The progress bar is shown only for the headers the .FTI
// holds: counts may promise far more.
inline Result RunPairwise(const Packet& p)
{
    std::FILE* ffti = TempWith(p.fti);
    std::FILE* fdat = TempWith(p.dat);
    std::FILE* fxti = TempWith(p.xti);
    Result r;
    auto readXti = [&](long pos) {
        pkt::XTI_REC x{};
        std::fseek(fxti, 2 * pos, SEEK_SET);
        (void)std::fread(&x, 1, 2, fxti);
        return x;
    };
    auto writeXti = [&](long pos, const pkt::XTI_REC& x) {
        std::fseek(fxti, 2 * pos, SEEK_SET);
        std::fwrite(&x, 2, 1, fxti);
    };
    auto readFti = [&](long pos, pkt::FTI_REC& h) {
        h = pkt::FTI_REC{};
        std::fseek(ffti, 186 * pos, SEEK_SET);
        return std::fread(&h, 186, 1, ffti) == 1;
    };
    auto readText = [&](const pkt::FTI_REC& h, std::vector<unsigned char>& buf) {
        std::int32_t len = h.msglength.get();
        buf.assign(static_cast<std::size_t>(len), 0);
        return h.msgptr.get() >= 0 && std::fseek(fdat, h.msgptr.get(), SEEK_SET) == 0 &&
               std::fread(buf.data(), 1, buf.size(), fdat) == buf.size();
    };

    // Counts are unsigned 16-bit, as the area directory reads them.
    writeXti(0, readXti(0));
    std::int32_t tt = 0;
    for (std::int16_t t : p.totals)
        tt += static_cast<std::uint16_t>(t);
    std::int32_t msgoff = 0, sames = 0;
    const auto held = static_cast<std::int32_t>(p.fti.size() / 186);
    for (std::int16_t t : p.totals) {
        std::int32_t total = static_cast<std::uint16_t>(t);
        if (total == 0)
            continue;
        for (std::int32_t m1 = 0; m1 < total; ++m1) {
            char pg[25];
            std::memcpy(pg, "[---------+---------]", 22);
            pg[1 + ((m1 + msgoff) * 20) / tt] = '*';
            if (m1 + msgoff < held)
                r.err.append(pg).append("\r");
            if (readXti(msgoff + m1).marks & 0x08)
                continue;
            pkt::FTI_REC fti1, fti2;
            bool ok1 = readFti(msgoff + m1, fti1);
            for (std::int32_t m2 = m1 + 1; m2 < total; ++m2) {
                pkt::XTI_REC x = readXti(msgoff + m2);
                if (x.marks & 0x08)
                    continue;
                writeXti(msgoff + m2, x);
                bool ok2 = readFti(msgoff + m2, fti2);
                if (!ok1 || !ok2)
                    continue;
                std::int32_t len = fti1.msglength.get();
                if (fti2.msglength.get() != len || len > 65500)
                    continue;
                if (pkt::FieldView(fti1.subject) != pkt::FieldView(fti2.subject))
                    continue;
                if (len <= 0) // no buffer for an empty or negative length
                    continue;
                std::vector<unsigned char> a, b;
                if (!readText(fti1, a) || !readText(fti2, b) || a != b)
                    continue;
                x.marks = static_cast<std::uint8_t>(x.marks | 0x08);
                writeXti(msgoff + m2, x);
                ++sames;
            }
        }
        msgoff += total;
    }
    r.err += "[---------+---------]";
    r.out.append(std::to_string(sames)).append(" same mails found.\n");
    r.err.append("\n").append(r.out);
    r.ret = 1;
    r.xti = Contents(fxti);
    r.fti = Contents(ffti);
    r.dat = Contents(fdat);
    std::fclose(ffti);
    std::fclose(fdat);
    std::fclose(fxti);
    return r;
}

// What the run does after the job: zero records up to the .FTI's count.
inline Bytes FilledUp(Bytes xti, std::size_t ftiSize)
{
    std::size_t want = ftiSize / 186 * 2;
    if (xti.size() < want)
        xti.resize(want, 0);
    return xti;
}

// The delete marks of the first n records of an .XTI.
inline std::vector<int> Marks(const Bytes& xti, std::size_t n)
{
    std::vector<int> m;
    for (std::size_t i = 0; i < n; ++i)
        m.push_back(2 * i + 1 < xti.size() && (xti[2 * i + 1] & 0x08) ? 1 : 0);
    return m;
}

} // namespace dupes_test
