/*
 * Fills the buffer from getrandom, and on failure completes only the missing tail with a
 * clock-seeded linear congruential generator.
 */
#include "platform/random.hpp"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace plat {

void RandomBytes(void* buf, std::size_t n)
{
    auto* p = static_cast<unsigned char*>(buf);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = getrandom(p + done, n - done, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    if (done == n)
        return;
    timespec ts{};
    (void)clock_gettime(CLOCK_MONOTONIC, &ts);
    // Nanoseconds stay below 2^30, so the seconds shifted by 30 do not overlap them.
    std::uint64_t x = static_cast<std::uint64_t>(ts.tv_nsec) ^
                      (static_cast<std::uint64_t>(ts.tv_sec) << 30) ^
                      (static_cast<std::uint64_t>(getpid()) << 48);
    for (std::size_t i = done; i < n; ++i) {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top byte is taken because the low bits of such a generator repeat quickly; the
        // lowest merely alternates.
        p[i] = static_cast<unsigned char>(x >> 56);
    }
}

} // namespace plat
