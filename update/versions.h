// The nine installable versions of the full database product.
#pragma once

#include <array>
#include <string_view>

namespace hv {

struct BaseVersion {
  std::string_view key;           // registry key below SOFTWARE\hintvault\ and the version's name
  std::string_view caption;       // row caption on the update page
  bool single_file;               // tables in hintvault.edb (else MiniTable files)
  std::string_view window_title;  // title of the version's program window ("" when not checked)
  std::string_view year;          // as named in the running-copy message
};

// In the order of the update page's rows.
inline constexpr std::array<BaseVersion, 9> kBaseVersions = {{
    {"Base2001", " Hintvault-Database 2001", false, "", "2001"},
    {"Base2002", " Hintvault-Database 2002 v1.0", false, "", "2002"},
    {"Base20022", " Hintvault-Database 2002 v2.0", false, "", "2002"},
    // The 2003 program's title really ends in the letter "o".
    {"Base2003", " Hintvault-Database 2003", true, "Hintvault-DataBase 2003 v1.o", "2003"},
    {"Base2004", " Hintvault-Database 2004", true, "Hintvault-DataBase 2004", "2004"},
    {"Base2005", " Hintvault-Database 2005", true, "Hintvault-DataBase 2005", "2005"},
    {"Base2006", " Hintvault-Database 2006", true, "Hintvault-DataBase 2006", "2006"},
    {"Base2007", " Hintvault-Database 2007", true, "Hintvault-DataBase 2007", "2007"},
    {"Base2008", " Hintvault-Database 2008", true, "Hintvault-DataBase 2008", "2008"},
}};

// The version named `key` (exact spelling), or null.
constexpr const BaseVersion* FindBaseVersion(std::string_view key) {
  for (const BaseVersion& v : kBaseVersions) {
    if (v.key == key) return &v;
  }
  return nullptr;
}

}  // namespace hv
