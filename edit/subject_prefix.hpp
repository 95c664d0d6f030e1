// The subject rule of the numbering, apart from the file work, so that it can
// be checked on plain fields.
#pragma once

#include <cstdint>

#include "packet/records.hpp"

namespace pkt {

// True when the number read from the subject's second character on (the way
// atol reads) equals msglength. An empty subject reads as 0.
bool SubjectIsNumbered(const Text<72>& subject, std::int32_t msglength);

// direction 1 writes "=%5lu " with msglength in front of the subject,
// direction -1 takes such a prefix off again. Returns true when the field was
// changed; a false return leaves every byte as it was.
bool NumberSubjectField(Text<72>& subject, std::int32_t msglength, int direction);

// True when numbering would cut the subject's end: it is not numbered yet
// and the prefix and the whole subject do not fit in 71 characters.
bool NumberingWouldCut(const Text<72>& subject, std::int32_t msglength);

} // namespace pkt
