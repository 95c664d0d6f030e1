#include "report/message_scan.hpp"
namespace pkt {
void MessageScan(Context&) {}
} // namespace pkt
