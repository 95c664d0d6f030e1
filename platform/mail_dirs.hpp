// The folders and files a mail export writes: every name below the folder
// the user named is reached through the descriptor of its parent, never
// through a link, so that a link planted inside never leads a write
// outside. Files are made new (never over an existing one) and renamed
// into place, as mail folders demand.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/fileio.hpp"

namespace plat {

// Opens the folder `path` (the user's own name, links followed), made with
// mode 0700 when it is missing (its parent must exist). Invalid Fd with
// the system's reason in `why`.
Fd OpenOrMakeFolder(std::string_view path, bool make, std::string& why);

// The same for the folder `name` inside the folder open as `parent`: a
// link there is refused ("is a symbolic link"), as is anything but a
// folder.
Fd OpenOrMakeFolderAt(int parent, std::string_view name, bool make, std::string& why);

// The names in the folder open as `dir` ("." and ".." left out).
bool NamesAt(int dir, std::vector<std::string>& names);

// Writes `bytes` as the new file `name` (mode 0600) in the folder open as
// `dir`; false when it is there already or a write failed (errno set; the
// partial file is removed).
bool WriteNewFileAt(int dir, std::string_view name, std::string_view bytes);

// Renames `from` in the folder `fromDir` to `to` in `toDir`, never over an
// existing file (EEXIST then).
bool RenameNoReplaceAt(int fromDir, std::string_view from, int toDir, std::string_view to);

// Removes the file `name` of the folder `dir` (not a folder).
bool RemoveAt(int dir, std::string_view name);

// Flushes every file of the file system that holds `dir` to the disk: one
// call for a batch of new files, before they are renamed into view.
bool SyncFileSystemOf(int dir);

} // namespace plat
