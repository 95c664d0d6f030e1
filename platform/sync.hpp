// Safe rewriting of a file: permissions copied, data flushed to the disk
// before the rename, reads at an offset. The file beside it comes from
// CreateFileBeside (files.hpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Rewriting a file safely: the new content goes to a file beside the old
// one, is flushed to the disk, and only then renamed over it.

// Gives the open file `f` the permission bits of the file `path`, and its
// owner and group when the process may.
bool CopyPermissions(std::string_view path, std::FILE* f);
// Flushes the stream and then its data to the disk.
bool SyncFile(std::FILE* f);
// Reads up to n bytes from byte `offset` of the open file without moving its
// position; returns how many were read.
std::size_t ReadAt(std::FILE* f, std::int64_t offset, void* buf, std::size_t n);
// The size of an open file in bytes, -1 when it cannot be learnt.
std::int64_t FileSize(std::FILE* f);
// A write beyond the file-size limit then fails with an error instead of
// ending the process, so that the failure can be reported.
void IgnoreFileSizeSignal();
// The system's text for the error of the last failed call.
std::string LastErrorText();

} // namespace plat
