#pragma once
#include "packet/context.hpp"
#include <string>
namespace pkt {
// Rewrites the tag-line file TagFile so that each distinct line stands once,
// at its first place. A missing file stays missing.
void DedupTagFile(Context& ctx);
} // namespace pkt
