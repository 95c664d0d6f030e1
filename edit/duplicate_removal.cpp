#include "edit/duplicate_removal.hpp"
namespace pkt {
int DelSameMails(Context&) { return 1; }
} // namespace pkt
