// zlib loaded on its first call, as libzip is (libzip_lazy.cpp): only a
// repack deflates and combines CRCs with it, and the ARJ scan checks its
// headers' CRCs; a run that reads a zip packet inflates with ISA-L and never
// needs it. Each function the programs use forwards to zlib's own.
#include <zlib.h>

#include "platform/libraries.hpp"

namespace {

constexpr char kZlib[] = "libz.so.1";

} // namespace

#define PKTSIFT_ZLIB(ret, name, params, args) PKTSIFT_FORWARD(kZlib, ret, name, params, args)

extern "C" {

PKTSIFT_ZLIB(uLong, crc32, (uLong crc, const Bytef* buf, uInt len), (crc, buf, len))
PKTSIFT_ZLIB(uLong, crc32_combine, (uLong a, uLong b, z_off_t n), (a, b, n))
PKTSIFT_ZLIB(uLong, crc32_combine64, (uLong a, uLong b, z_off64_t n), (a, b, n))
PKTSIFT_ZLIB(int, deflate, (z_streamp s, int flush), (s, flush))
PKTSIFT_ZLIB(uLong, deflateBound, (z_streamp s, uLong n), (s, n))
PKTSIFT_ZLIB(int, deflateEnd, (z_streamp s), (s))
PKTSIFT_ZLIB(int, deflateInit2_,
             (z_streamp s, int level, int method, int bits, int mem, int strategy,
              const char* version, int size),
             (s, level, method, bits, mem, strategy, version, size))
PKTSIFT_ZLIB(int, deflateReset, (z_streamp s), (s))
PKTSIFT_ZLIB(int, deflateSetDictionary, (z_streamp s, const Bytef* dict, uInt n), (s, dict, n))

} // extern "C"
