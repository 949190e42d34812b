// The viewer's settings: every web address it opens or prints, the submission mail address, the
// registry file, the issue folder and the password of the installed single-file databases. They
// live in an INI file in the user's XDG config folder (~/.config/hintvault/hintvault.ini),
// created with the defaults below on first use. The file holds a secret, so it is created
// readable by its owner only, and nothing here ever prints the password.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace hv {

// A caption (the site's domain name) and the address a link button opens.
struct LinkPage {
  std::string caption;
  std::string address;
};

struct Settings {
  static constexpr size_t kLinkPageCount = 11;
  static constexpr size_t kPasswordLength = 9;

  // Web addresses opened through the shell.
  std::string home_page;             // the maker's main web site
  std::string forum_page;            // on the main site
  std::string newsletter_page;       // on the main site
  std::string download_page;         // the full 2008 product, on the main site
  std::string second_download_page;  // the same page on the Playcast site
  std::string tipwire_page;          // the maker's second web site
  std::string playcast_page;         // the maker's third web site
  std::string winsite_page;          // the product's page on the Winsite portal
  std::string chip_online_page;      // the product's page on the Chip Online portal
  std::array<LinkPage, kLinkPageCount> link_pages;

  // The maker's web address as it is printed: frame captions, header label, export and mail footers.
  std::string publisher_address;
  // Mail address that receives submissions (used after "mailto:").
  std::string submission_address;

  // Registry file holding the installed versions' keys; empty means our own file in the user's
  // XDG data folder (see DefaultRegistryFile). May be a .reg export or a Wine prefix's system.reg.
  std::string registry_file;

  // Folder of the issue tables; empty means the program folder or the installed data folder
  // (see FindIssue in platform/issue_folder.h).
  std::string issue_folder;

  // Password of the installed single-file databases: nine decimal digits. Never log or show it.
  std::string database_password;

  // Problems met while loading (unreadable file, malformed lines, bad values). Never contains the
  // password.
  std::vector<std::string> warnings;

  // The documented defaults (placeholder addresses under the reserved .example domain).
  static Settings Defaults();

  // Reads ConfigFile(). When the file does not exist it is created with the defaults (mode 0600);
  // keys the file lacks keep their defaults. Never throws: problems end up in `warnings`.
  static Settings Load();
  static Settings LoadFrom(const std::string& path);

  // Writes the settings to `path` atomically (temporary file + rename), readable by its owner only.
  // Returns false and fills `error` when that fails.
  bool SaveTo(const std::string& path, std::string& error) const;

  // The registry file actually used: registry_file, or DefaultRegistryFile() when that is empty.
  std::string EffectiveRegistryFile() const;
};

// Folders: $HV_CONFIG_DIR, else $XDG_CONFIG_HOME/hintvault, else $HOME/.config/hintvault.
std::string ConfigFolder();
std::string ConfigFile();  // ConfigFolder() + "/hintvault.ini"
// $HV_DATA_DIR, else $XDG_DATA_HOME/hintvault, else $HOME/.local/share/hintvault.
std::string DataFolder();
std::string DefaultRegistryFile();  // DataFolder() + "/registry.reg"

// True for exactly nine decimal digits.
bool IsValidDatabasePassword(const std::string& password);

}  // namespace hv
