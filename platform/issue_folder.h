// Where the viewer finds the issue tables. The program folder is the folder of the executable;
// the tables lie there in a build or on the medium the issue came on, and under
// <prefix>/share/hintvault/issue/ when the program is installed in <prefix>/bin. The working
// folder never matters, so a desktop launcher can start the program from anywhere. The base
// update reads the issue from the same folder.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/settings.h"

namespace hv {

// The issue tables, in the order of the three categories.
inline constexpr std::array<const char*, 3> kIssueTableFiles = {"News.mti", "walks.mti", "kons.mti"};

// The folder of the running executable, ending with '/'.
std::string ProgramFolder();

// The installed data folder that belongs to a program folder: <program folder>/../share/hintvault/issue/.
std::string InstalledIssueFolder(const std::string& program_folder);

struct IssueLocation {
  std::string folder;                 // where the tables are opened, ending with '/'
  std::vector<std::string> elsewhere;  // the other folders looked in, ending with '/'
};

// `chosen` (from --issue or [Issue] Folder) when not empty, and nothing else. Otherwise the first
// of the program folder and its installed data folder that holds an issue table; the program
// folder when neither does.
IssueLocation FindIssue(const std::string& chosen, const std::string& program_folder);
// FindIssue(settings.issue_folder, ProgramFolder()).
IssueLocation FindIssue(const Settings& settings);
// FindIssue(settings).folder: the program folder of the base update.
std::string IssueFolder(const Settings& settings);

// "File not found: " and the table's full path, followed by the other folders looked in.
std::string MissingIssueTableMessage(const IssueLocation& issue, const std::string& file_name);

}  // namespace hv
