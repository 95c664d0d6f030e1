#include "report/header_report.hpp"
namespace pkt {
int ListInfHead(Context&) { return 0; }
} // namespace pkt
