/*
 * Walks a packet once in index order and passes what it finds to the sink. Each message is tested
 * against the search text, then reported, then mined for tag lines. One message and one text
 * object serve the whole walk, and a body is read only when a step asks for it. An interrupt is
 * noticed between messages.
 */
#include "report/view_scan.hpp"

#include <optional>

#include "platform/signals.hpp"
#include "report/dat_text.hpp"
#include "tagline/tag_harvest.hpp"
#include "tagline/tag_harvest_detail.hpp"

namespace pkt {

namespace {

bool Holds(const FoldedNeedle& needle, std::string_view text)
{
    return needle.Scan(text.data(), text.size()) == FoldedNeedle::Found::kYes;
}

// The harvest reads lines ended by CR, as a Blue Wave text has them.
void HarvestView(Context& ctx, const ViewMessage& m, const ViewText& t)
{
    std::string text = t.body;
    for (char& c : text)
        if (c == '\n')
            c = '\r';
    (void)AppendTagLines(ctx, HarvestText(text, m.to));
}

} // namespace

void ViewScan(Context& ctx, UnixSink& sink, PacketView& view)
{
    const Settings& set = ctx.set;
    sink.ViewPacket(ctx, view);
    std::optional<FoldedNeedle> needle;
    if (set.FINDSTR)
        needle.emplace(set.FindString, true);
    const bool harvest = set.Tagline != 0 && ctx.io.ftag != nullptr;
    std::string lastArea;
    bool areaShown = false;
    ViewMessage m;
    ViewText t;
    for (std::int64_t i = 0; i < view.Count() && plat::Interrupted() == 0; ++i) {
        if (!view.Message(i, m))
            continue;
        bool textRead = false;
        // Reads the body at the first call for this message and reuses it after that. A failed
        // read gives an empty text, so the previous message's body cannot show through.
        auto text = [&]() -> const ViewText& {
            if (!textRead && !view.Text(i, t))
                t = ViewText{};
            textRead = true;
            return t;
        };
        bool hit = false;
        if (needle) {
            // Stops at the first match, so a hit in a header field needs no body.
            hit = Holds(*needle, m.from) || Holds(*needle, m.to) || Holds(*needle, m.subject) ||
                  (!set.FindString.empty() && Holds(*needle, text().body));
            if (hit)
                sink.ViewHit(ctx, view, m);
        }
        if (set.LIST) {
            if (!needle || hit)
                sink.ViewReport(ctx, view, m, text());
        } else if (!needle && (m.own || m.length > std::int64_t{set.SIZE})) {
            const ViewArea* a = m.area < view.areas.size() ? &view.areas[m.area] : nullptr;
            const std::string name =
                a == nullptr ? std::string() : (a->title.empty() ? a->number : a->title);
            // The flag lets the first listed message announce its area even when the name is
            // empty, as lastArea is at the start.
            if (!areaShown || name != lastArea) {
                areaShown = true;
                lastArea = name;
                sink.ListedArea(ctx, name);
            }
            sink.ViewListed(ctx, view, m, set.GAMEBASE ? &text() : nullptr);
        }
        if (harvest)
            HarvestView(ctx, m, text());
    }
}

} // namespace pkt
