#include "tagline/tag_harvest.hpp"
namespace pkt {
int GetTagLine(Context&) { return 1; }
} // namespace pkt
