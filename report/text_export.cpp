#include "report/text_export.hpp"
namespace pkt {
void ExportTitle(Context&, const std::string&) {}
void ExportMessage(Context&) {}
} // namespace pkt
