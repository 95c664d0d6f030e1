#include "edit/bulletin_removal.hpp"
namespace pkt {
int DelMsgFile(Context&) { return 0; }
} // namespace pkt
