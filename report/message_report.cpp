#include "report/message_report.hpp"
namespace pkt {
int ListMsg(Context&) { return 0; }
} // namespace pkt
