#pragma once
#include <cstdio>
namespace pkt {
void PrintUsage(std::FILE* f);
const char* Version();
} // namespace pkt
