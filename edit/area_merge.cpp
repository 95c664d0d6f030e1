#include "edit/area_merge.hpp"
namespace pkt {
int MergeAreaFile(Context&) { return 1; }
} // namespace pkt
