#include "tagline/tag_dedup.hpp"
namespace pkt {
void DedupTagFile(Context&) {}
} // namespace pkt
