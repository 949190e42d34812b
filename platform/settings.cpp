/*
 * Holds the settings' default values, finds the config and data folders, and writes the settings
 * to the INI file and reads them back. A table of section, key and member pointer drives both
 * SaveTo and LoadFrom for the plain string settings, while the link pages use numbered keys in
 * [Links]. LoadFrom starts from Defaults, creates the file when it is missing, tightens a loose
 * file mode, and lets each key found in the file override its default. Every problem is collected
 * as a warning instead of stopping the load.
 */
#include "platform/settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "platform/atomic_write.h"
#include "platform/ini_file.h"

namespace hv {
namespace {

constexpr mode_t kPrivateFile = 0600;
constexpr mode_t kPrivateFolder = 0700;

// One plain string setting: where it lives in the file and which field holds it.
struct Entry {
  const char* section;
  const char* key;
  std::string Settings::*field;
};

// Entries of one section must stay next to each other, because SaveTo writes a section header each
// time the section changes.
constexpr Entry kEntries[] = {
    {"Web", "HomePage", &Settings::home_page},
    {"Web", "ForumPage", &Settings::forum_page},
    {"Web", "NewsletterPage", &Settings::newsletter_page},
    {"Web", "DownloadPage", &Settings::download_page},
    {"Web", "SecondDownloadPage", &Settings::second_download_page},
    {"Web", "TipwirePage", &Settings::tipwire_page},
    {"Web", "PlaycastPage", &Settings::playcast_page},
    {"Web", "WinsitePage", &Settings::winsite_page},
    {"Web", "ChipOnlinePage", &Settings::chip_online_page},
    {"Web", "PublisherAddress", &Settings::publisher_address},
    {"Mail", "SubmissionAddress", &Settings::submission_address},
    {"Registry", "File", &Settings::registry_file},
    {"Issue", "Folder", &Settings::issue_folder},
    {"Database", "Password", &Settings::database_password},
};

// Holds one domain per link page, in button order; Defaults turns each one into a caption and an
// http address.
constexpr const char* kLinkDomains[Settings::kLinkPageCount] = {
    "www.cheatcorner.example",  "www.gamehints.example",    "www.walkthroughs.example",
    "www.codevault.example",    "www.consolecodes.example", "www.hintarchive.example",
    "www.trainerzone.example",  "www.savegames.example",    "www.gamefaq.example",
    "www.cheatplanet.example",  "www.questhelp.example",
};

// Keys count from one, so index 0 with "Caption" gives "Link1Caption".
std::string LinkKey(size_t index, const char* what) {
  return "Link" + std::to_string(index + 1) + what;
}

std::string FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// $override, else $xdg/hintvault, else $HOME/fallback/hintvault.
std::string XdgFolder(const char* override_name, const char* xdg_name, const char* fallback) {
  std::string folder = FromEnvironment(override_name);
  if (!folder.empty()) return folder;
  folder = FromEnvironment(xdg_name);
  // The XDG rules ignore relative paths in these variables.
  if (!folder.empty() && folder.front() == '/') return folder + "/hintvault";
  std::string home = FromEnvironment("HOME");
  // Without HOME the folder is relative to the working directory, for example ./.config/hintvault.
  if (home.empty()) home = ".";
  return home + "/" + fallback + "/hintvault";
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // "/a/b.ini" gives "/a", and both a bare name and "/x" give "".
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

std::string ConfigFolder() { return XdgFolder("HV_CONFIG_DIR", "XDG_CONFIG_HOME", ".config"); }
std::string ConfigFile() { return ConfigFolder() + "/hintvault.ini"; }
std::string DataFolder() { return XdgFolder("HV_DATA_DIR", "XDG_DATA_HOME", ".local/share"); }
std::string DefaultRegistryFile() { return DataFolder() + "/registry.reg"; }

bool IsValidDatabasePassword(const std::string& password) {
  // Passes only if the length is exactly kPasswordLength and every character is an ASCII digit.
  if (password.size() != Settings::kPasswordLength) return false;
  for (char c : password) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Settings Settings::Defaults() {
  Settings s;
  s.home_page = "http://www.hintvault.example/";
  s.forum_page = "http://www.hintvault.example/forum/";
  s.newsletter_page = "http://www.hintvault.example/newsletter/";
  s.download_page = "http://www.hintvault.example/download/hintvault-database-2008/";
  s.second_download_page = "http://www.playcast.example/download/hintvault-database-2008/";
  s.tipwire_page = "http://www.tipwire.example/";
  s.playcast_page = "http://www.playcast.example/";
  s.winsite_page = "http://www.winsite.example/hintvault-database/";
  s.chip_online_page = "http://www.chip-online.example/hintvault-database/";
  for (size_t i = 0; i < kLinkPageCount; ++i) {
    s.link_pages[i] = {kLinkDomains[i], std::string("http://") + kLinkDomains[i] + "/"};
  }
  s.publisher_address = "www.hintvault.example";
  s.submission_address = "submit@hintvault.example";
  s.database_password = "123456789";
  return s;
}

std::string Settings::EffectiveRegistryFile() const {
  return registry_file.empty() ? DefaultRegistryFile() : registry_file;
}

bool Settings::SaveTo(const std::string& path, std::string& error) const {
  std::ostringstream out;
  out << "; Settings of the Hintvault 11/2008 viewer. Lines starting with ';' are comments.\n"
         "; Registry/File: empty for our own registry file in the data folder, or a .reg export,\n"
         "; or a Wine prefix's system.reg. Issue/Folder: empty for the issue next to the program or\n"
         "; in its installed data folder. Database/Password: nine decimal digits.\n";
  // Starting from "" makes the first entry always open its section.
  const char* section = "";
  for (const Entry& e : kEntries) {
    if (std::strcmp(section, e.section) != 0) {
      section = e.section;
      out << "\n[" << section << "]\n";
    }
    // Values are written as they are, with no quoting or escaping.
    out << e.key << '=' << this->*e.field << '\n';
  }
  out << "\n[Links]\n";
  for (size_t i = 0; i < kLinkPageCount; ++i) {
    out << LinkKey(i, "Caption") << '=' << link_pages[i].caption << '\n'
        << LinkKey(i, "Address") << '=' << link_pages[i].address << '\n';
  }
  // Creates the parent folders with mode 0700 before writing the file with mode 0600.
  if (!MakeFolders(ParentOf(path), kPrivateFolder, error)) return false;
  return WriteFileAtomically(path, out.str(), kPrivateFile, /*keep_mode=*/false, error);
}

Settings Settings::LoadFrom(const std::string& path) {
  Settings s = Defaults();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // errno is whatever the failed open left; only a missing file leads to creating one, and any
    // other failure keeps the defaults in memory.
    if (errno != ENOENT) {
      s.warnings.push_back("cannot read " + path + ": " + std::strerror(errno) + "; using the defaults");
      return s;
    }
    std::string error;
    // A file that cannot be created still yields the defaults, and the error becomes only a
    // warning.
    if (!s.SaveTo(path, error)) s.warnings.push_back(error + "; using the defaults");
    return s;
  }
  std::stringstream text;
  text << in.rdbuf();

  // The file holds the password: keep it private even when someone loosened its mode.
  struct stat st;
  // Any group or other bit triggers a chmod back to 0600; a failing stat or chmod is ignored.
  if (stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0) chmod(path.c_str(), kPrivateFile);

  std::vector<std::string> problems;
  const IniFile ini = IniFile::Parse(text.str(), problems);
  for (const std::string& p : problems) s.warnings.push_back(path + ": " + p);
  for (const Entry& e : kEntries) {
    // Only keys that the file contains replace their defaults.
    if (auto value = ini.Get(e.section, e.key)) s.*e.field = *value;
  }
  for (size_t i = 0; i < kLinkPageCount; ++i) {
    if (auto v = ini.Get("Links", LinkKey(i, "Caption"))) s.link_pages[i].caption = *v;
    if (auto v = ini.Get("Links", LinkKey(i, "Address"))) s.link_pages[i].address = *v;
  }
  // The warning names the setting but never quotes its value.
  if (!IsValidDatabasePassword(s.database_password)) {
    // Kept as it is: a wrong password makes the database engine refuse the base with its own
    // message, which is clearer than silently trying another one.
    s.warnings.push_back(path + ": Database/Password is not nine decimal digits");
  }
  return s;
}

Settings Settings::Load() { return LoadFrom(ConfigFile()); }

}  // namespace hv
