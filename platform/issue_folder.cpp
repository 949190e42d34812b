/*
 * Resolves the issue folder either from a chosen path or from the executable's location, read
 * through the /proc/self/exe link. FindIssue prefers the program folder and switches to the
 * installed share folder only when that folder holds a table and the program folder holds none.
 * The folders it did not choose are kept for the not-found message. Every folder carries a
 * trailing slash, so table names can be appended directly.
 */
#include "platform/issue_folder.h"

#include <filesystem>
#include <system_error>

namespace hv {
namespace {

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// True as soon as any one of the tables is a regular file there; a failed check counts as absent.
bool HoldsIssueTable(const std::string& folder) {
  std::error_code ec;
  for (const char* file : kIssueTableFiles) {
    if (std::filesystem::is_regular_file(folder + file, ec)) return true;
  }
  return false;
}

}  // namespace

std::string ProgramFolder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, the working folder is used instead.
  if (ec) return "./";
  return WithSlash(exe.parent_path().string());
}

std::string InstalledIssueFolder(const std::string& program_folder) {
  // For example "/usr/bin/" becomes "/usr/share/hintvault/issue/"; lexically_normal removes the
  // "bin/.." pair without touching the disk.
  const std::filesystem::path folder =
      (std::filesystem::path(program_folder) / ".." / "share" / "hintvault" / "issue").lexically_normal();
  return WithSlash(folder.string());
}

IssueLocation FindIssue(const std::string& chosen, const std::string& program_folder) {
  if (!chosen.empty()) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(chosen, ec);
    // A chosen folder leaves elsewhere empty; if absolute() fails, the text is used as given.
    return {WithSlash(ec ? chosen : absolute.lexically_normal().string()), {}};
  }
  const std::string program = WithSlash(program_folder);
  const std::string installed = InstalledIssueFolder(program);
  // When neither folder or both folders hold a table, the program folder is used.
  if (!HoldsIssueTable(program) && HoldsIssueTable(installed)) return {installed, {program}};
  return {program, {installed}};
}

IssueLocation FindIssue(const Settings& settings) { return FindIssue(settings.issue_folder, ProgramFolder()); }

std::string IssueFolder(const Settings& settings) { return FindIssue(settings).folder; }

std::string MissingIssueTableMessage(const IssueLocation& issue, const std::string& file_name) {
  std::string message = "File not found: " + issue.folder + file_name;
  // An empty elsewhere means the folder was chosen by the user, so the message points at that
  // choice instead of listing other folders.
  if (issue.elsewhere.empty()) return message + " (the issue folder chosen by --issue or [Issue] Folder)";
  message += " (also looked in";
  for (size_t i = 0; i < issue.elsewhere.size(); ++i) message += (i == 0 ? " " : ", ") + issue.elsewhere[i];
  return message + ")";
}

}  // namespace hv
