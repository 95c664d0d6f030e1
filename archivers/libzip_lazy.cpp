// libzip loaded on its first call instead of at the start of every run: it
// brings libcrypto and libbz2 with it, and their loading and relocation
// took most of a small --check's time, which reads an ordinary archive
// with our own reader and so never calls libzip at all. Each function the
// programs use is defined here and forwards to libzip's own, looked up once.
// A run that needs libzip and cannot load it ends with one line
// (plat::LoadLibraryOrEnd).
#include <zip.h>

#include <cstdarg>

#include "platform/libraries.hpp"

namespace {

constexpr char kLibzip[] = "libzip.so.4";

} // namespace

#define PKTSIFT_LIBZIP(ret, name, params, args) PKTSIFT_FORWARD(kLibzip, ret, name, params, args)

extern "C" {

PKTSIFT_LIBZIP(int, zip_close, (zip_t * za), (za))
PKTSIFT_LIBZIP(int, zip_delete, (zip_t * za, zip_uint64_t i), (za, i))
PKTSIFT_LIBZIP(void, zip_discard, (zip_t * za), (za))
PKTSIFT_LIBZIP(int, zip_error_code_system, (const zip_error_t* e), (e))
PKTSIFT_LIBZIP(int, zip_error_code_zip, (const zip_error_t* e), (e))
PKTSIFT_LIBZIP(void, zip_error_fini, (zip_error_t * e), (e))
PKTSIFT_LIBZIP(void, zip_error_init, (zip_error_t * e), (e))
PKTSIFT_LIBZIP(void, zip_error_init_with_code, (zip_error_t * e, int code), (e, code))
PKTSIFT_LIBZIP(void, zip_error_set, (zip_error_t * e, int ze, int se), (e, ze, se))
PKTSIFT_LIBZIP(const char*, zip_error_strerror, (zip_error_t * e), (e))
PKTSIFT_LIBZIP(int, zip_error_system_type, (const zip_error_t* e), (e))
PKTSIFT_LIBZIP(zip_int64_t, zip_error_to_data, (const zip_error_t* e, void* data, zip_uint64_t n),
               (e, data, n))
PKTSIFT_LIBZIP(int, zip_fclose, (zip_file_t * zf), (zf))
PKTSIFT_LIBZIP(zip_t*, zip_fdopen, (int fd, int flags, int* err), (fd, flags, err))
PKTSIFT_LIBZIP(zip_int64_t, zip_file_add,
               (zip_t * za, const char* name, zip_source_t* src, zip_flags_t flags),
               (za, name, src, flags))
PKTSIFT_LIBZIP(zip_error_t*, zip_file_get_error, (zip_file_t * zf), (zf))
PKTSIFT_LIBZIP(int, zip_file_get_external_attributes,
               (zip_t * za, zip_uint64_t i, zip_flags_t flags, zip_uint8_t* opsys,
                zip_uint32_t* attr),
               (za, i, flags, opsys, attr))
PKTSIFT_LIBZIP(int, zip_file_rename,
               (zip_t * za, zip_uint64_t i, const char* name, zip_flags_t flags),
               (za, i, name, flags))
PKTSIFT_LIBZIP(int, zip_file_replace,
               (zip_t * za, zip_uint64_t i, zip_source_t* src, zip_flags_t flags),
               (za, i, src, flags))
PKTSIFT_LIBZIP(int, zip_file_set_mtime, (zip_t * za, zip_uint64_t i, time_t t, zip_flags_t flags),
               (za, i, t, flags))
PKTSIFT_LIBZIP(const char*, zip_file_strerror, (zip_file_t * zf), (zf))
PKTSIFT_LIBZIP(zip_file_t*, zip_fopen_index, (zip_t * za, zip_uint64_t i, zip_flags_t flags),
               (za, i, flags))
PKTSIFT_LIBZIP(zip_int64_t, zip_fread, (zip_file_t * zf, void* buf, zip_uint64_t n), (zf, buf, n))
PKTSIFT_LIBZIP(zip_error_t*, zip_get_error, (zip_t * za), (za))
PKTSIFT_LIBZIP(const char*, zip_get_name, (zip_t * za, zip_uint64_t i, zip_flags_t flags),
               (za, i, flags))
PKTSIFT_LIBZIP(zip_int64_t, zip_get_num_entries, (zip_t * za, zip_flags_t flags), (za, flags))
PKTSIFT_LIBZIP(zip_t*, zip_open, (const char* path, int flags, int* err), (path, flags, err))
PKTSIFT_LIBZIP(zip_t*, zip_open_from_source, (zip_source_t * src, int flags, zip_error_t* e),
               (src, flags, e))
PKTSIFT_LIBZIP(int, zip_set_file_compression,
               (zip_t * za, zip_uint64_t i, zip_int32_t method, zip_uint32_t level),
               (za, i, method, level))
PKTSIFT_LIBZIP(zip_source_t*, zip_source_buffer_create,
               (const void* data, zip_uint64_t n, int freep, zip_error_t* e), (data, n, freep, e))
PKTSIFT_LIBZIP(void, zip_source_free, (zip_source_t * src), (src))
PKTSIFT_LIBZIP(zip_source_t*, zip_source_function_create,
               (zip_source_callback fn, void* ud, zip_error_t* e), (fn, ud, e))
PKTSIFT_LIBZIP(zip_int64_t, zip_source_seek_compute_offset,
               (zip_uint64_t offset, zip_uint64_t length, void* data, zip_uint64_t n,
                zip_error_t* e),
               (offset, length, data, n, e))
PKTSIFT_LIBZIP(int, zip_source_stat, (zip_source_t * src, zip_stat_t* st), (src, st))
PKTSIFT_LIBZIP(int, zip_stat_index, (zip_t * za, zip_uint64_t i, zip_flags_t flags, zip_stat_t* st),
               (za, i, flags, st))
PKTSIFT_LIBZIP(void, zip_stat_init, (zip_stat_t * st), (st))
PKTSIFT_LIBZIP(const char*, zip_strerror, (zip_t * za), (za))

// Variadic, so not forwarded: the bits of the commands up to -1, as libzip
// makes them.
zip_int64_t zip_source_make_command_bitmap(zip_source_cmd_t cmd0, ...)
{
    zip_int64_t bitmap = ZIP_SOURCE_MAKE_COMMAND_BITMASK(cmd0);
    va_list ap;
    va_start(ap, cmd0);
    for (;;) {
        const int cmd = va_arg(ap, int);
        if (cmd < 0)
            break;
        bitmap |= ZIP_SOURCE_MAKE_COMMAND_BITMASK(cmd);
    }
    va_end(ap);
    return bitmap;
}

} // extern "C"
