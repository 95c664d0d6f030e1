#pragma once
#include "packet/context.hpp"
namespace pkt {
// Marks repeated messages of each area with the delete mark in .XTI.
int DelSameMails(Context& ctx);
} // namespace pkt
