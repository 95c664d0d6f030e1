#include "tagline/tag_harvest.hpp"

#include <cstring>

#include "packet/sink.hpp"
#include "platform/text.hpp"
#include "tagline/tag_file.hpp"
#include "tagline/tag_harvest_detail.hpp"

namespace pkt {

namespace {

constexpr char kCR = '\r';
constexpr char kLF = '\n';
constexpr char TagLineSig[4] = {'.', '.', '.', ' '};

} // namespace

void AppendTagLine(std::string_view line, std::string_view to, std::string& out)
{
    // The line is printed as a C string, so a NUL in the text ends it.
    line = line.substr(0, line.find('\0'));
    if (!to.empty()) {
        for (std::size_t at = line.find(to); at != std::string_view::npos; at = line.find(to)) {
            out.append(line.substr(0, at));
            out.append("@N@");
            line.remove_prefix(at + to.size());
        }
    }
    out.append(line);
    out.push_back('\n');
}

void TagScanner::Emit(std::string& out)
{
    AppendTagLine(std::string_view(tline_.data(), tcnt_), to_, out);
    tcnt_ = 0;
}

void TagScanner::Feed(const char* p, std::size_t n, std::string& out)
{
    const char* end = p + n;
    while (p < end) {
        switch (state_) {
        case State::LineStart: {
            const char c = *p++;
            if (count_ == 0 && (c == kCR || c == kLF))
                break; // empty lines and the LF of a CR LF pair
            if (c == TagLineSig[count_]) {
                if (++count_ == 4)
                    state_ = State::Blanks;
            } else if (c == kCR || c == kLF) {
                count_ = 0; // "..." alone does not hide the next line
            } else {
                state_ = State::PassOver;
            }
            break;
        }
        case State::PassOver: {
            const void* cr = std::memchr(p, kCR, static_cast<std::size_t>(end - p));
            if (cr == nullptr) {
                p = end;
            } else {
                p = static_cast<const char*>(cr) + 1;
                state_ = State::LineStart;
                count_ = 0;
            }
            break;
        }
        case State::Blanks: {
            const char c = *p++;
            // White space other than a line end is dropped.
            if (plat::IsSpace(c) && c != kCR && c != kLF)
                break;
            count_ = 0;
            if (c == kCR || c == kLF) {
                state_ = State::LineStart; // a bare signature writes nothing
            } else {
                tline_[0] = c;
                tcnt_ = 1;
                state_ = State::Capture;
            }
            break;
        }
        case State::Capture: {
            // Take bytes up to the CR or the capacity, whichever comes first.
            const std::size_t room = kMaxTag - tcnt_;
            const std::size_t avail = static_cast<std::size_t>(end - p);
            const std::size_t look = avail < room ? avail : room;
            const void* cr = std::memchr(p, kCR, look);
            const std::size_t take =
                cr == nullptr ? look : static_cast<std::size_t>(static_cast<const char*>(cr) - p);
            std::memcpy(tline_.data() + tcnt_, p, take);
            tcnt_ += take;
            p += take;
            if (cr != nullptr) {
                ++p; // the CR ends the line and is not taken
                Emit(out);
                state_ = State::LineStart;
            } else if (tcnt_ == kMaxTag) {
                Emit(out);
                state_ = State::DropOne;
            }
            break;
        }
        case State::DropOne:
            // The byte after an over-long capture is lost whatever it is; the
            // rest of the line is then looked at as if it began a line.
            ++p;
            state_ = State::LineStart;
            break;
        }
    }
}

void TagScanner::Finish(std::string& out)
{
    if (state_ == State::Capture && tcnt_ > 0)
        Emit(out);
    state_ = State::LineStart;
    count_ = 0;
}

std::string HarvestText(std::string_view text, std::string_view to)
{
    std::string out;
    TagScanner scan(to);
    scan.Feed(text.data(), text.size(), out);
    scan.Finish(out);
    return out;
}

int GetTagLine(Context& ctx, TextFile& dat)
{
    std::FILE* ftag = ctx.io.ftag.get();
    if (!dat || ftag == nullptr)
        return 1;

    // Read the text in blocks; a text that the file does not hold in full
    // ends where the file's bytes end.
    std::int64_t at = ctx.pk.FtiRec.msgptr.get();
    std::int64_t left = dat.Held(ctx.pk.FtiRec.msgptr.get(), ctx.pk.FtiRec.msglength.get());
    TagScanner scan(FieldView(ctx.pk.FtiRec.to));
    std::string out;
    char buf[16384];
    while (left > 0) {
        const std::size_t want = left < static_cast<std::int64_t>(sizeof buf)
                                     ? static_cast<std::size_t>(left)
                                     : sizeof buf;
        const std::size_t got = dat.Read(at, buf, want);
        if (got == 0)
            break;
        at += static_cast<std::int64_t>(got);
        left -= static_cast<std::int64_t>(got);
        scan.Feed(buf, got, out);
        if (got < want)
            break;
    }
    scan.Finish(out);
    return AppendTagLines(ctx, out);
}

int AppendTagLines(Context& ctx, const std::string& out)
{
    std::FILE* ftag = ctx.io.ftag.get();
    if (out.empty() || ftag == nullptr)
        return 1;
    if (ctx.io.ftagNew.empty()) {
        if (!MakeTagCopy(ctx))
            return 1;
        ftag = ctx.io.ftag.get();
    }
    if (!ctx.io.ftagEndChecked) {
        // A file whose last line has no line end would run it together with
        // the first new line: it gets its end first.
        ctx.io.ftagEndChecked = true;
        // The file's first line end says how its lines end (a file from DOS
        // has CR LF); new lines end the same way, so that the de-duplication
        // sees a harvested line as the line the file already holds.
        char head[4096];
        std::size_t got = 0;
        if (std::fseek(ftag, 0, SEEK_SET) == 0)
            got = std::fread(head, 1, sizeof head, ftag);
        const auto* lf = static_cast<const char*>(std::memchr(head, '\n', got));
        ctx.io.ftagCrLf = lf != nullptr && lf > head && lf[-1] == '\r';
        char last = '\n';
        const bool cut = std::fseek(ftag, -1, SEEK_END) == 0 &&
                         std::fread(&last, 1, 1, ftag) == 1 && last != '\n';
        (void)std::fseek(ftag, 0, SEEK_END);
        if (cut)
            (void)std::fputs(ctx.io.ftagCrLf ? "\r\n" : "\n", ftag);
    }
    // Write errors stay with the stream and are found when it is closed. The
    // lines the file gains are announced by the de-duplication, which knows
    // which of them are repeats.
    if (ctx.io.ftagCrLf) {
        std::string crlf;
        crlf.reserve(out.size() + out.size() / 16);
        for (char c : out) {
            if (c == '\n')
                crlf.push_back('\r');
            crlf.push_back(c);
        }
        (void)std::fwrite(crlf.data(), 1, crlf.size(), ftag);
    } else {
        (void)std::fwrite(out.data(), 1, out.size(), ftag);
    }
    return 1;
}

int GetTagLine(Context& ctx)
{
    TextFile dat(ctx.pk.fdat.get());
    return GetTagLine(ctx, dat);
}

} // namespace pkt
