/*
 * Tests RegistryFile, which parses .reg exports (REGEDIT4 and version 5.00, UTF-8 or UTF-16) and
 * Wine prefix files, and the lookups over it, which find HKEY_LOCAL_MACHINE keys and values
 * whatever their case. Parse does not stop the program on bad text: it returns a registry with no
 * keys whose ok() is false and whose error() starts with the file name and gives the line. Load
 * reads a file from disk, and CreateKey appends a new key to it, leaving the text already there
 * alone and refusing Wine files and files that failed to parse.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/utf16.h"
#include "tests/platform/temp_folder.h"

namespace hv {
namespace {

using test::ReadFile;
using test::TempFolder;

constexpr std::string_view kKey = "SOFTWARE\\hintvault\\Base2001";

TEST(RegistryFile, ReadsTypedValuesOfBothExportVersions) {
  // Both export headers must give the same results.
  for (const char* header : {"REGEDIT4", "Windows Registry Editor Version 5.00"}) {
    // In the file the Cheat line reads "C:\\Programme\\Hint \"vault\"\\", whose escapes give
    // C:\Programme\Hint "vault"\; the Blob line ends in a backslash that continues its hex list on
    // the next line.
    const std::string text = std::string(header) +
                             "\r\n\r\n; a comment\r\n"
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\hintvault\\Base2001]\r\n"
                             "\"Cheat\"=\"C:\\\\Programme\\\\Hint \\\"vault\\\"\\\\\"\r\n"
                             "\"Zahl\"=dword:0000002a\r\n"
                             "\"Negative\"=dword:ffffffff\r\n"
                             "\"Blob\"=hex:01,02,\\\r\n  03\r\n"
                             "@=\"default\"\r\n"
                             "[HKEY_CURRENT_USER\\SOFTWARE\\hintvault\\Base2001]\r\n"
                             "\"Zahl\"=dword:00000001\r\n";
    const RegistryFile reg = RegistryFile::Parse(text, "test.reg");
    ASSERT_TRUE(reg.ok()) << header << ": " << reg.error();
    EXPECT_EQ(ReadRegistryString(reg, kKey, "cheat"), "C:\\Programme\\Hint \"vault\"\\");
    // Key and value names match regardless of case.
    EXPECT_EQ(ReadRegistryInteger(reg, "software\\HINTVAULT\\base2001", "Zahl"), 42);
    // dword ffffffff is read as a signed 32-bit value, giving -1.
    EXPECT_EQ(ReadRegistryInteger(reg, kKey, "Negative"), -1);
    const RegValue* blob = reg.FindValue(kKey, "Blob");
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(blob->type, RegType::kBinary);
    EXPECT_EQ(blob->data, (std::vector<uint8_t>{1, 2, 3}));
    // The empty name reads the key's default value, written @= in the file.
    EXPECT_EQ(ReadRegistryString(reg, kKey, ""), "default");
    // Other hives are not HKEY_LOCAL_MACHINE.
    EXPECT_EQ(reg.FindValue("SOFTWARE\\hintvault\\Base2001", "Zahl")->AsInteger(), 42);
  }
}

TEST(RegistryFile, ReadRulesForMissingAndMistypedValues) {
  using namespace std::string_literals;
  // The s suffix makes a std::string, so the NUL inside the Cut line stays part of the text.
  const RegistryFile reg = RegistryFile::Parse(
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\K]\n"
      "\"Text\"=\"5\"\n"
      "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\n"
      "\"Number\"=dword:00000005\n"
      "\"Short\"=hex(4):05,00\n"
      "\"Big\"=hex(b):05,00,00,00,00,00,00,00\n"
      "\"Cut\"=\"C:\\\\Games\0\\\\..\\\\..\"\n"s,
      "t.reg");
  ASSERT_TRUE(reg.ok()) << reg.error();
  EXPECT_EQ(ReadRegistryString(reg, "K", "Missing"), "");
  // A string ends at its first NUL, as a program reading it sees it.
  EXPECT_EQ(ReadRegistryString(reg, "K", "Cut"), "C:\\Games");
  EXPECT_EQ(ReadRegistryString(reg, "NoSuchKey", "Text"), "");
  // hex(2) holds UTF-16LE text ending in a NUL; it comes back without expanding %A%.
  EXPECT_EQ(ReadRegistryString(reg, "K", "Expand"), "%A%");
  // Reading a dword as a string gives nullopt, whereas a missing value or key gives an empty
  // string.
  EXPECT_EQ(ReadRegistryString(reg, "K", "Number"), std::nullopt);
  EXPECT_EQ(ReadRegistryInteger(reg, "K", "Number"), 5);
  // Only a four-byte dword gives an integer: a missing value, a string, a two-byte hex(4) and a
  // hex(b) value all give nullopt.
  for (const char* not_integer : {"Missing", "Text", "Short", "Big"}) {
    EXPECT_EQ(ReadRegistryInteger(reg, "K", not_integer), std::nullopt) << not_integer;
  }
}

TEST(RegistryFile, RemovalLinesDeleteKeysAndValues) {
  // [-KEY] removes a key and "name"=- removes a value; lines apply in order, so reopening A\B and
  // removing x leaves y in place.
  const RegistryFile reg = RegistryFile::Parse(
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\\B]\n\"x\"=\"1\"\n\"y\"=\"2\"\n"
      "[HKEY_LOCAL_MACHINE\\C]\n"
      "[-HKEY_LOCAL_MACHINE\\C]\n"
      "[HKEY_LOCAL_MACHINE\\A\\B]\n\"x\"=-\n",
      "t.reg");
  ASSERT_TRUE(reg.ok()) << reg.error();
  EXPECT_FALSE(reg.HasKey("C"));
  EXPECT_EQ(reg.FindValue("A\\B", "x"), nullptr);
  EXPECT_NE(reg.FindValue("A\\B", "y"), nullptr);
}

TEST(RegistryFile, ReadsWinePrefixFiles) {
  // Wine files double the backslashes in key names, put a number after the closing bracket, allow
  // # lines and str(2): values, and use \x escapes of up to four hex digits, so \x00e9 is é and
  // \x4e2d is 中.
  const std::string text =
      "WINE REGISTRY Version 2\n"
      ";; All keys relative to \\\\Machine\n"
      "\n#arch=win32\n\n"
      "[Software\\\\hintvault\\\\Base2003] 1700000000\n"
      "#time=1d9d1c2a5b3e4f0\n"
      "\"Cheat\"=\"C:\\\\Hintvault 2003\\\\\"\n"
      "\"Pfad\"=str(2):\"%ProgramFiles%\\\\x\"\n"
      "\"Tabelle\"=\"caf\\x00e9 \\x4e2d\\\"q\\\"\"\n"
      "\"Zahl\"=dword:00000007\n"
      "\"Wide\"=hex(2):41,00,42,00,00,00\n"
      "[Software\\\\odd\\]name] 1700000001\n"
      "\"a\\\\b\"=\"v\"\n";
  const RegistryFile reg = RegistryFile::Parse(text, "/prefix/system.reg");
  ASSERT_TRUE(reg.ok()) << reg.error();
  EXPECT_TRUE(reg.is_wine());
  // The prefix is the folder that holds the file.
  EXPECT_EQ(reg.WinePrefix(), "/prefix");
  // The file says Software, yet a lookup by SOFTWARE matches.
  const std::string key = "SOFTWARE\\hintvault\\Base2003";
  EXPECT_EQ(ReadRegistryString(reg, key, "Cheat"), "C:\\Hintvault 2003\\");
  EXPECT_EQ(ReadRegistryString(reg, key, "Pfad"), "%ProgramFiles%\\x");
  EXPECT_EQ(ReadRegistryString(reg, key, "Tabelle"), "caf\u00e9 \u4e2d\"q\"");
  EXPECT_EQ(ReadRegistryString(reg, key, "Wide"), "AB");
  EXPECT_EQ(ReadRegistryInteger(reg, key, "Zahl"), 7);
  // Escaped names: a bracket inside a key name, a backslash inside a value name.
  EXPECT_EQ(ReadRegistryString(reg, "Software\\odd]name", "a\\b"), "v");

  // A user's registry is not HKEY_LOCAL_MACHINE.
  const RegistryFile user = RegistryFile::Parse(
      "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n"
      "[Software\\\\hintvault\\\\Base2003] 1\n\"Zahl\"=dword:00000001\n",
      "/prefix/user.reg");
  ASSERT_TRUE(user.ok()) << user.error();
  EXPECT_EQ(ReadRegistryInteger(user, key, "Zahl"), std::nullopt);
}

TEST(RegistryFile, MalformedFilesAreEmptyWithAClearError) {
  struct Case {
    const char* text;
    const char* message;
  };
  for (const Case& c : {
           Case{"", "line 0: the file is empty"},
           Case{"not a registry\n", "line 1: not a registry file"},
           Case{"REGEDIT4\n\"x\"=\"1\"\n", "line 2: value outside of any key"},
           Case{"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"unterminated\n", "line 3: quoted text"},
           Case{"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=dword:zz\n", "line 3: bad dword"},
           Case{"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=hex:1,2\n", "line 3: bad hex bytes"},
           Case{"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=qword:1\n", "line 3: unknown value type"},
           Case{"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\n", "line 2: key name without closing bracket"},
           Case{"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\ngarbage\n", "line 3: not a key or a value"},
           Case{"WINE REGISTRY Version 2\n[A\\\\B 12\n", "line 2: key name without closing bracket"},
           Case{"WINE REGISTRY Version 2\n[A]\n\"x\"=\"\\xZZ\"\n", "line 3: bad \\x escape"},
       }) {
    const RegistryFile reg = RegistryFile::Parse(c.text, "bad.reg");
    EXPECT_FALSE(reg.ok()) << c.text;
    EXPECT_NE(reg.error().find(c.message), std::string::npos) << reg.error();
    EXPECT_EQ(reg.error().rfind("bad.reg:", 0), 0u) << reg.error();
    // A failed parse keeps no keys, not even those read before the bad line.
    EXPECT_FALSE(reg.HasKey("A"));
  }
}

TEST(RegistryFile, CreateKeyAppendsToOurOwnFileAndKeepsEverything) {
  TempFolder dir;
  const std::string path = dir / "data/registry.reg";
  {
    RegistryFile reg = RegistryFile::Load(path);  // not there yet: an empty registry
    ASSERT_TRUE(reg.ok()) << reg.error();
    std::string error;
    // The key is written to disk at once, creating the missing data folder as well as the file.
    ASSERT_TRUE(reg.CreateKey(kKey, error)) << error;
    EXPECT_TRUE(reg.HasKey(kKey));
  }
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The file it creates may be read and written by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A value a user adds by hand survives the next key's creation, comments included.
  const std::string edited = ReadFile(path) + "; mine\n\"Zahl\"=dword:00000001\n";
  dir.Write("data/registry.reg", edited);
  RegistryFile reg = RegistryFile::Load(path);
  ASSERT_TRUE(reg.ok()) << reg.error();
  std::string error;
  ASSERT_TRUE(reg.CreateKey(kKey, error));  // exists: nothing written
  EXPECT_EQ(ReadFile(path), edited);
  ASSERT_TRUE(reg.CreateKey("SOFTWARE\\hintvault\\Base2002", error)) << error;
  // The new key is appended after the edited text, which stays unchanged byte for byte.
  EXPECT_EQ(ReadFile(path).substr(0, edited.size()), edited);

  const RegistryFile again = RegistryFile::Load(path);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(ReadRegistryInteger(again, kKey, "Zahl"), 1);
  EXPECT_TRUE(again.HasKey("SOFTWARE\\hintvault\\Base2002"));
}

TEST(RegistryFile, CreateKeyKeepsAUtf16Export) {
  TempFolder dir;
  const std::string text =
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\x]\r\n\"N\"=\"\u00e9\"\r\n";
  // FF FE is the UTF-16LE byte order mark, followed by the text in that encoding.
  const std::string path = dir.Write("export.reg", "\xFF\xFE" + Utf8ToUtf16LeBytes(text));
  RegistryFile reg = RegistryFile::Load(path);
  ASSERT_TRUE(reg.ok()) << reg.error();
  EXPECT_EQ(ReadRegistryString(reg, "SOFTWARE\\x", "N"), "\u00e9");
  std::string error;
  // After the append the file still loads, the new key is there and é reads back unchanged, so the
  // appended text is in the file's own encoding.
  ASSERT_TRUE(reg.CreateKey(kKey, error)) << error;
  const RegistryFile again = RegistryFile::Load(path);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_TRUE(again.HasKey(kKey));
  EXPECT_EQ(ReadRegistryString(again, "SOFTWARE\\x", "N"), "\u00e9");
}

TEST(RegistryFile, NeverWritesWineOrDamagedFiles) {
  TempFolder dir;
  // A Wine file is only ever read, and a file that failed to parse is never written: CreateKey
  // returns false with an error, no key appears, and the bytes on disk stay as they were.
  const std::string wine = dir.Write("prefix/system.reg", "WINE REGISTRY Version 2\n\n[A] 1\n");
  const std::string damaged = dir.Write("damaged.reg", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\nbroken\n");
  for (const std::string& path : {wine, damaged}) {
    const std::string before = ReadFile(path);
    RegistryFile reg = RegistryFile::Load(path);
    std::string error;
    EXPECT_FALSE(reg.CreateKey(kKey, error)) << path;
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(reg.HasKey(kKey));
    EXPECT_EQ(ReadFile(path), before);
  }
}

}  // namespace
}  // namespace hv
