// Random bytes from the system, for keys that an outside input must not be
// able to predict.
#pragma once

#include <cstddef>

namespace plat {

// Fills buf with n random bytes from the kernel. Should that fail, the bytes
// still differ from run to run (time and process id), which keeps a crafted
// input from colliding on purpose in every run.
void RandomBytes(void* buf, std::size_t n);

} // namespace plat
