// Scratch streams for unit tests that hand a job its packet files directly.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace pkt::testing_files {

// A temporary stream holding `bytes`, positioned at its start.
inline plat::FilePtr FileWith(const std::string& bytes)
{
    plat::FilePtr f(plat::TempFile());
    EXPECT_TRUE(f);
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f.get()), bytes.size());
    std::rewind(f.get());
    return f;
}

// Everything a stream holds, from its start.
inline std::string Contents(std::FILE* f)
{
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    return s;
}

// The same, as bytes.
inline std::vector<std::uint8_t> ContentBytes(std::FILE* f)
{
    const std::string s = Contents(f);
    return {s.begin(), s.end()};
}

} // namespace pkt::testing_files
