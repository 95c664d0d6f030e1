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
//   - can make that copy ahead, on another thread, while the caller still
//     decides what else changes (PrefillNewArchive);
//   - gathers the rest in blocks of 1 MiB that another thread writes out
//     while libzip goes on, and reads the members it copies in pieces of
//     1 MiB.
// Every zip structure is still written by libzip.
#pragma once

#include <zip.h>

#include <cstdint>
#include <string>

namespace arc {

struct ArchiveFile; // the source's state, owned by the source

// nullptr with `error` set when the source cannot be made. The new archive
// gets the permission bits of the old one (or 0666 less the umask). `file`,
// when given, gets the source's state for PrefillNewArchive; it lives as
// long as the source.
zip_source_t* ArchiveFileSource(const std::string& path, zip_error_t* error,
                                ArchiveFile** file = nullptr);

// For an archive opened through the source and certain to be written anew:
// starts copying its first `bytes` (a guess at where the first change
// begins; too much or too little costs only time) into the new file. No
// effect when the file cannot be made: the write then proceeds as usual.
void PrefillNewArchive(ArchiveFile* file, std::int64_t bytes);

// A change found before where the copy was to end: it stops there (or
// where it stands, if that is further).
void LimitPrefill(ArchiveFile* file, std::int64_t bytes);

// After a failed open: whether the archive is not the one the run that
// unpacked it read (the environment entry of ArchiveStateEntry says which).
bool ChangedBeforeOpen(const ArchiveFile* file);

// After a failed commit: whether it failed because another program changed
// the archive while it was packed; `keptAs` then gets the name the new
// archive was kept under ("" when none could be had).
bool ChangedMeanwhile(const ArchiveFile* file, std::string& keptAs);

// After a failed commit: whether an interrupt stopped it before the new
// archive replaced the old one (only where interrupts are noted, as inside
// pktsift; the companions end by the signal).
bool StoppedBeforeReplace(const ArchiveFile* file);

} // namespace arc
