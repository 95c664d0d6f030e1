/*
 * Makes packet bytes printable, either a whole field at once or a message text piece by piece.
 * TextView gathers shown bytes in pending_ and converts them when each Feed ends, while three
 * flags carry the line state over to the next call. Finish has to follow the last Feed, or an
 * unfinished kludge line is never recorded. The converter is held by reference and must outlive
 * the view.
 */
#include "report/shown_text.hpp"

#include "platform/text.hpp"

namespace pkt {

namespace {

// Special only as the first byte of a line; anywhere else it shows as ^A.
constexpr unsigned char kKludge = 0x01;

} // namespace

void AppendShownByte(unsigned char c, std::string& out)
{
    // Bytes from 0x80 up pass unchanged, since they are code page 437 characters.
    if (c == '\t' || (c >= 0x20 && c != 0x7F)) {
        out.push_back(static_cast<char>(c));
        return;
    }
    out.push_back('^');
    // Adding 0x40 turns 0x1B into '[', shown as ^[. For 0x7F the sum would leave ASCII, hence the
    // '?'.
    out.push_back(c == 0x7F ? '?' : static_cast<char>(c + 0x40));
}

std::string ShowBytes(std::string_view raw)
{
    std::string shown;
    shown.reserve(raw.size());
    // Runs without a control character go over whole.
    for (std::size_t i = 0; i < raw.size();) {
        const std::size_t run = plat::FindTextControl(raw.data() + i, raw.size() - i);
        shown.append(raw.data() + i, run);
        i += run;
        // The control byte that ended the run is consumed here, so the loop advances even when the
        // run is empty.
        if (i < raw.size())
            AppendShownByte(static_cast<unsigned char>(raw[i++]), shown);
    }
    return shown;
}

std::string ShowField(std::string_view raw, const ShowStyle& style, plat::Cp437ToUtf8& conv)
{
    std::string shown = ShowBytes(raw);
    if (!style.utf8)
        return shown;
    std::string out;
    conv.Append(shown, out);
    return out;
}

void TextView::Flush(std::string& out)
{
    if (pending_.empty())
        return;
    if (style_.utf8)
        conv_.Append(pending_, out);
    else
        out.append(pending_);
    pending_.clear();
}

void TextView::EndLine(std::string& out)
{
    if (inKludge_) {
        std::string line;
        if (style_.utf8)
            conv_.Append(kludge_, line);
        else
            line = kludge_;
        // Recorded whether or not the style shows kludge lines.
        kludges_.push_back(std::move(line));
        kludge_.clear();
        inKludge_ = false;
        if (!style_.kludges) {
            lineStart_ = true;
            return; // the whole line, its end too, is left out
        }
    }
    pending_.push_back('\n');
    lineStart_ = true;
    (void)out;
}

void TextView::Feed(const char* p, std::size_t n, std::string& out)
{
    for (std::size_t i = 0; i < n;) {
        const auto c = static_cast<unsigned char>(p[i]);
        // The flag outlives the call: "a\r" followed by "\nb" in the next piece still gives one
        // line end.
        if (afterCr_) {
            afterCr_ = false;
            if (c == '\n') {
                ++i;
                continue; // the LF of a CR LF pair
            }
        }
        if (c == '\r' || c == '\n') {
            EndLine(out);
            afterCr_ = c == '\r';
            ++i;
            continue;
        }
        if (lineStart_ && c == kKludge) {
            lineStart_ = false;
            inKludge_ = true;
            // The '@' goes only to the shown text; kludge_ keeps the line without it.
            if (style_.kludges)
                pending_.push_back('@');
            ++i;
            continue;
        }
        lineStart_ = false;
        // Bytes shown as they are (TAB among them) go on in one piece, up
        // to the next control character or line end.
        const std::size_t end = i + plat::FindTextControl(p + i, n - i);
        if (end > i) {
            if (inKludge_)
                kludge_.append(p + i, end - i);
            if (!inKludge_ || style_.kludges)
                pending_.append(p + i, end - i);
            i = end;
            continue;
        }
        if (inKludge_) {
            AppendShownByte(c, kludge_);
            // A hidden kludge line's bytes must not reach pending_.
            if (!style_.kludges) {
                ++i;
                continue;
            }
        }
        AppendShownByte(c, pending_);
        ++i;
    }
    Flush(out);
}

void TextView::Finish(std::string& out)
{
    // Cleared so that an LF opening another text would count as a line end of its own.
    afterCr_ = false;
    // An empty text, or one that already ended its last line, gets no extra LF.
    if (!lineStart_ || inKludge_)
        EndLine(out);
    Flush(out);
}

} // namespace pkt
