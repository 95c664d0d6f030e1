#pragma once
namespace pkt {
// The program's version, as --version prints it.
const char* Version();
} // namespace pkt
