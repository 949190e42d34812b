// Replacing a small file as a whole: the new contents go to a temporary file in the same folder,
// are flushed, and are renamed over the old file, so a reader sees either the old or the new file
// and a crash never leaves half a file behind.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace hv {

// Writes `contents` to `path` atomically with permission bits `mode` (when the file exists and
// `keep_mode` is true, its current bits are kept instead). A symbolic link at `path` is followed,
// so the link stays and its target is replaced. Returns false and fills `error` on failure; the
// old file is then untouched.
bool WriteFileAtomically(const std::string& path, std::string_view contents, mode_t mode,
                         bool keep_mode, std::string& error);

// Creates `folder` and its missing parents; new folders get `mode`. True when it exists afterwards.
bool MakeFolders(const std::string& folder, mode_t mode, std::string& error);

}  // namespace hv
