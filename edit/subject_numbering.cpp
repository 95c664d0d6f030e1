#include "edit/subject_numbering.hpp"
namespace pkt {
void NumberSubject(Context&) {}
} // namespace pkt
