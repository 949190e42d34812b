/*
 * Checks how Settings handles its ini file. A missing file is created with the defaults and
 * owner-only permissions. Values in a file replace the matching defaults while untouched keys keep
 * theirs. Malformed lines give numbered warnings that leave out their values. The folder lookups
 * follow HV_CONFIG_DIR, XDG_CONFIG_HOME, HOME and HV_DATA_DIR. The database password must be
 * exactly nine digits.
 */
#include "platform/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/platform/temp_folder.h"

namespace hv {
namespace {

using test::ReadFile;
using test::TempFolder;

TEST(Settings, FirstLoadWritesTheDefaultsPrivately) {
  TempFolder dir;
  // The "config" subfolder does not exist yet, so the first load has to create it before writing
  // the file.
  const std::string file = dir / "config/hintvault.ini";
  const Settings first = Settings::LoadFrom(file);
  EXPECT_TRUE(first.warnings.empty());
  EXPECT_EQ(first.home_page, Settings::Defaults().home_page);
  // The password written on first load already passes the nine-digit rule, so the fresh file can
  // be used as it is.
  EXPECT_TRUE(IsValidDatabasePassword(first.database_password));

  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // Only the permission bits are compared; 0600 gives read and write to the owner and nothing to
  // group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // What was written reads back as the same settings.
  const Settings again = Settings::LoadFrom(file);
  EXPECT_TRUE(again.warnings.empty());
  EXPECT_EQ(again.second_download_page, first.second_download_page);
  EXPECT_EQ(again.submission_address, first.submission_address);
  EXPECT_EQ(again.database_password, first.database_password);
  for (size_t i = 0; i < Settings::kLinkPageCount; ++i) {
    EXPECT_EQ(again.link_pages[i].caption, first.link_pages[i].caption);
    EXPECT_EQ(again.link_pages[i].address, first.link_pages[i].address);
    // Every default link page has a caption, so an empty caption read back here would mean a key
    // was lost on the round trip.
    EXPECT_FALSE(first.link_pages[i].caption.empty());
  }
}

TEST(Settings, FileValuesReplaceDefaultsAndOthersStay) {
  TempFolder dir;
  // Section and key names differ in case from the defaults, one value has a trailing space, and
  // one section uses CRLF line ends; all of this must parse without warnings.
  const std::string file = dir.Write("hintvault.ini",
                                     "; mine\n"
                                     "[web]\n"
                                     "homepage = http://home.test/ \n"
                                     "[Links]\nLink11Caption=last.test\n"
                                     "[Database]\r\nPassword=987654321\r\n"
                                     "[Registry]\nFile=/somewhere/system.reg\n"
                                     "[Issue]\nFolder=/media/cdrom/issue\n");
  // The file starts readable by group and others, so the mode check below shows that loading
  // narrows it.
  chmod(file.c_str(), 0644);
  const Settings s = Settings::LoadFrom(file);
  EXPECT_TRUE(s.warnings.empty());
  EXPECT_EQ(s.home_page, "http://home.test/");
  EXPECT_EQ(s.link_pages[10].caption, "last.test");
  // Setting only the caption leaves the same entry's address at its default; index 10 is the entry
  // written as Link11.
  EXPECT_EQ(s.link_pages[10].address, Settings::Defaults().link_pages[10].address);
  EXPECT_EQ(s.database_password, "987654321");
  EXPECT_EQ(s.EffectiveRegistryFile(), "/somewhere/system.reg");
  EXPECT_EQ(s.issue_folder, "/media/cdrom/issue");
  EXPECT_EQ(s.forum_page, Settings::Defaults().forum_page);
  // A file holding the password is made private again, and is never rewritten.
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The user's comment line is still there, so the loader did not rewrite the file.
  EXPECT_NE(ReadFile(file).find("; mine"), std::string::npos);
}

TEST(Settings, MalformedLinesWarnWithoutEchoingSecrets) {
  TempFolder dir;
  const std::string file =
      dir.Write("hintvault.ini", "[Database]\nPassword 55555\nPassword=12345abc9\n");
  const Settings s = Settings::LoadFrom(file);
  // One warning is for the line without "=", and one is for the password that contains letters.
  ASSERT_EQ(s.warnings.size(), 2u);
  for (const std::string& w : s.warnings) {
    EXPECT_EQ(w.find("55555"), std::string::npos) << w;
    EXPECT_EQ(w.find("12345abc9"), std::string::npos) << w;
  }
  EXPECT_NE(s.warnings[0].find("line 2"), std::string::npos);
  EXPECT_EQ(s.database_password, "12345abc9");  // kept: the engine reports a wrong password
}

TEST(Settings, FoldersFollowTheEnvironment) {
  TempFolder dir;
  const char* home = std::getenv("HOME");
  // HOME is saved here because the test overwrites it below, and it is restored at the end.
  const std::string saved_home = home ? home : "";
  setenv("HV_CONFIG_DIR", dir.path().c_str(), 1);
  EXPECT_EQ(ConfigFile(), dir / "hintvault.ini");
  unsetenv("HV_CONFIG_DIR");
  setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
  EXPECT_EQ(ConfigFolder(), "/xdg/config/hintvault");
  // A relative XDG_CONFIG_HOME is skipped, so the folder falls back to HOME plus ".config".
  setenv("XDG_CONFIG_HOME", "relative", 1);  // ignored, as the XDG rules say
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(ConfigFolder(), "/home/someone/.config/hintvault");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HV_DATA_DIR", dir.path().c_str(), 1);
  EXPECT_EQ(DefaultRegistryFile(), dir / "registry.reg");
  unsetenv("HV_DATA_DIR");
  setenv("HOME", saved_home.c_str(), 1);
}

TEST(Settings, PasswordMustBeNineDigits) {
  for (const char* good : {"000000000", "123456789"}) EXPECT_TRUE(IsValidDatabasePassword(good));
  // Empty, one digit short, one digit too many, a trailing letter and a leading space must each
  // fail.
  for (const char* bad : {"", "12345678", "1234567890", "12345678a", " 23456789"}) {
    EXPECT_FALSE(IsValidDatabasePassword(bad)) << bad;
  }
}

}  // namespace
}  // namespace hv
