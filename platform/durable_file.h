// Copies that survive a crash or a power loss: each written file is flushed to disk before the
// call returns, and a folder is flushed after names were added to it, removed or renamed in it.
#pragma once

#include <string>
#include <vector>

namespace hv {

// Copies `from` to `to` (created or truncated, with `from`'s permission bits) and flushes it.
// Returns false and fills `error` on failure.
bool CopyFileDurably(const std::string& from, const std::string& to, std::string& error);

// Replaces `to` by a copy of `from` without a moment where `to` is half written: the copy goes to
// `to` + kReplaceSuffix, is flushed and renamed over `to`. The caller flushes the folder.
inline constexpr const char* kReplaceSuffix = ".hvreplace";
bool ReplaceFileDurably(const std::string& from, const std::string& to, std::string& error);

// Flushes a folder's entries (names added, removed or renamed) to disk.
bool SyncFolder(const std::string& folder, std::string& error);

// Flushes a file's contents to disk; false when it cannot be opened or flushed.
bool SyncFile(const std::string& path, std::string& error);

// Removes a folder and everything below it; true when it is gone afterwards.
bool RemoveTree(const std::string& folder, std::string& error);

// The names of the entries of a folder (no "." or ".."), sorted; empty when it cannot be read.
std::vector<std::string> FolderEntries(const std::string& folder);

}  // namespace hv
