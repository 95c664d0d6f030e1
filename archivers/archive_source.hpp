// The archive file itself as a libzip source, for zip_open_from_source.
//
// libzip's own file source writes the new archive through stdio in 4 KiB
// writes and copies every byte of the unchanged members through user space.
// This one keeps libzip's protocol and its atomic replace (a new file beside
// the archive, renamed over it only on commit) but
//   - copies the unchanged start of the archive (every member before the
//     first changed one) inside the kernel: shared extents where the file
//     system can, an in-kernel copy otherwise (libzip asks for that copy
//     with its "cloning" write, which its own source offers only where the
//     file system shares extents);
//   - gathers the rest in a 1 MiB buffer and writes it in large pieces.
// Every zip structure is still written by libzip.
#pragma once

#include <zip.h>

#include <string>

namespace arc {

// nullptr with `error` set when the source cannot be made. The new archive
// gets the permission bits of the old one (or 0666 less the umask).
zip_source_t* ArchiveFileSource(const std::string& path, zip_error_t* error);

} // namespace arc
