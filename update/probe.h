// Finding the installed versions through the registry, and the programs of installed versions
// that are running.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hv {

// The registry file the probes read: set once at start-up (settings or command line). Until it is
// set, the settings' choice is used.
void SetRegistryFilePath(const std::string& path);
std::string RegistryFilePath();

// Registry-level probe of one version (a key of kBaseVersions). Opens the key
// HKEY_LOCAL_MACHINE\SOFTWARE\hintvault\<key>, creating it when missing, then reads "Tabelle",
// "Pfad", "Cheat" (strings; a missing one reads as "") and "Zahl" (a 32-bit integer). Returns the
// base folder (the text of "Cheat", mapped to a Linux path for a Wine prefix's registry) when
// every read succeeds, nullopt when any fails. Never throws and never shows anything; a malformed
// registry file is reported once on standard error and counts as nothing installed.
std::optional<std::string> ProbeBase(std::string_view version_key);
std::optional<std::string> ProbeBase(std::string_view version_key, const std::string& registry_path);

// Ends every process whose executable has the file name `exe_name` (compared in upper case, first
// with the path's file-name part, then with the whole path). Returns whether the last termination
// succeeded; false when nothing was terminated. Processes that may not be ended are passed over.
bool TerminateByExeName(std::string_view exe_name);

// True when a window of the version's program is open (exact title match). Versions without a
// program window title are never running.
bool IsRunningCopyOpen(std::string_view version_key);

// "Please CLOSE your Copy of Hintvault-DataBase <year>\r\nthen come back and try again Update your
// Hintbase!"
std::string RunningCopyMessage(std::string_view version_key);

}  // namespace hv
