// hvtool sfs: create, list, fill, read and check single-file containers.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "container/sfs/vsfs_check.h"
#include "container/sfs/vsingle_file_system.h"
#include "platform/secret.h"
#include "tools/command.h"
#include "tools/command_args.h"
#include "tools/json.h"

namespace hv::tool {
namespace {

// Printed on a help request, with no arguments, and inside the errors for a wrong operand count, a
// missing action or an unknown action.
constexpr const char* kUsage =
    "usage: hvtool sfs create FILE [--page-size 544|4096|8192]\n"
    "       hvtool sfs ls FILE\n"
    "       hvtool sfs put FILE NAME SRC\n"
    "       hvtool sfs cat FILE NAME\n"
    "       hvtool sfs rm FILE NAME\n"
    "       hvtool sfs info FILE\n"
    "       hvtool sfs check FILE\n"
    "The password comes from --password-file PATH or the environment variable HV_PASSWORD;\n"
    "it is read as UTF-8 and must be Windows-1252 text.\n";

// Holds the action and its operands with every option removed. The destructor wipes the password
// when the Options go out of scope. The page size stays at 4096 unless --page-size is given.
struct Options {
  std::vector<std::string> args;  // the action and its operands
  std::string password;
  int32_t page_size = 4096;
  ~Options() { WipeString(password); }
};

// Options may appear anywhere among the operands. An option given without its value falls through
// to the "--" branch and is refused as incomplete. HV_PASSWORD is read only when no
// --password-file was given, so the file wins. The password is converted to Windows-1252 last,
// whichever source it came from.
Options Parse(const std::vector<std::string>& args) {
  Options o;
  bool from_file = false;
  bool page_size_given = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--password-file" && i + 1 < args.size()) {
      o.password = ReadPasswordFile(args[++i]);
      from_file = true;
    } else if (a == "--page-size" && i + 1 < args.size()) {
      const std::string& v = args[++i];
      if (v != "544" && v != "4096" && v != "8192") throw std::invalid_argument("--page-size is 544, 4096 or 8192");
      o.page_size = std::stoi(v);
      page_size_given = true;
    } else if (a.starts_with("--")) {
      throw std::invalid_argument("unknown or incomplete option '" + a + "'");
    } else {
      o.args.push_back(a);
    }
  }
  if (!from_file) {
    if (std::optional<std::string> env = PasswordFromEnvironment("HV_PASSWORD")) o.password = std::move(*env);
  }
  // Checked only after all arguments are read, so --page-size is refused with any action other
  // than create wherever it appears.
  if (page_size_given && (o.args.empty() || o.args[0] != "create")) {
    throw std::invalid_argument("--page-size goes with create only");
  }
  o.password = PasswordToCp1252(o.password);
  return o;
}

void Need(const Options& o, size_t operands) {
  // The operand count excludes the action; for example, put needs 3 operands, so 4 entries in
  // args.
  if (o.args.size() != operands + 1) throw std::invalid_argument(std::string("wrong number of operands\n") + kUsage);
}

// Write mode takes the deny-write mode and read mode the shared read-only mode; the other
// constructor arguments are the same in both modes.
std::unique_ptr<TVSingleFileSystem> Open(const Options& o, bool write) {
  return std::make_unique<TVSingleFileSystem>(Env::Default(), o.args[1], -1, 8, 4096, o.password, false,
                                              write ? vsfs::kModeReadWriteDenyWrite : vsfs::kModeReadOnlyShared);
}

int Create(const Options& o) {
  Need(o, 1);
  // The extent page count follows the page size: 544 gives 2, 8192 gives 16, and 4096 gives 8.
  // Constructing the container with kModeCreate writes it, and it is closed when fs goes out of
  // scope at return.
  const int32_t extent = o.page_size == 544 ? 2 : o.page_size == 8192 ? 16 : 8;
  TVSingleFileSystem fs(Env::Default(), o.args[1], -1, extent, o.page_size, o.password, false, vsfs::kModeCreate);
  return 0;
}

// Lists each directory's entries, with directories as "<dir>" and files with their size, then
// recurses into the subdirectories. The recursion comes after FindClose, so only one search is
// open at a time. Paths are joined with '\', and entries at the root have no prefix.
void List(TVSingleFileSystem& fs, const std::string& dir) {
  TSearchRec rec;
  std::vector<std::string> subdirs;
  for (int32_t r = fs.FindFirst(dir + "\\*", 63, rec); r == 0; r = fs.FindNext(rec)) {
    const std::string path = dir.empty() ? rec.name : dir + "\\" + rec.name;
    if (rec.attr & kFaDirectory) {
      std::cout << "<dir>\t" << path << "\n";
      subdirs.push_back(path);
    } else {
      std::cout << rec.size << "\t" << path << "\n";
    }
  }
  fs.FindClose(rec);
  for (const std::string& sub : subdirs) List(fs, sub);
}

int Ls(const Options& o) {
  Need(o, 1);
  auto fs = Open(o, false);
  List(*fs, "");
  return 0;
}

// The source file is read in full before the container is opened, so a missing source leaves the
// container untouched. Parent directories are created when the name holds a separator after its
// first character. The handle is closed before the write count is compared.
int Put(const Options& o) {
  Need(o, 3);
  std::ifstream in(o.args[3], std::ios::binary);
  if (!in) throw std::runtime_error("cannot read '" + o.args[3] + "'");
  const std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto fs = Open(o, true);
  const std::string& name = o.args[2];
  std::string dir = name;
  const size_t sep = dir.find_last_of("\\/");
  if (sep != std::string::npos && sep > 0) fs->ForceDirectories(dir.substr(0, sep));
  const int32_t h = fs->FileOpen(name, vsfs::kModeCreate);
  if (h < 0) throw std::runtime_error("cannot create '" + name + "' (error " + std::to_string(h) + ")");
  const int64_t written = fs->FileWrite(h, data.data(), static_cast<int64_t>(data.size()));
  fs->FileClose(h);
  if (written != static_cast<int64_t>(data.size())) {
    throw std::runtime_error("short write to '" + name + "' (error " + std::to_string(fs->LastError()) + ")");
  }
  fs->Flush();
  return 0;
}

// Copies the file to stdout in chunks of 64 KiB until FileRead returns 0 or less. LastError is
// read after the loop to tell a normal end of file from a failed read.
int Cat(const Options& o) {
  Need(o, 2);
  auto fs = Open(o, false);
  const int32_t h = fs->FileOpen(o.args[2], vsfs::kModeReadOnlyShared);
  if (h < 0) throw std::runtime_error("no file '" + o.args[2] + "' in the container");
  std::vector<char> buf(1 << 16);
  for (;;) {
    const int64_t n = fs->FileRead(h, buf.data(), static_cast<int64_t>(buf.size()));
    if (n <= 0) break;
    std::cout.write(buf.data(), n);
  }
  const int32_t error = fs->LastError();
  fs->FileClose(h);
  if (error != 0) throw std::runtime_error("read error " + std::to_string(error));
  return 0;
}

int Rm(const Options& o) {
  Need(o, 2);
  auto fs = Open(o, true);
  // A false result from DeleteFile becomes an error, and Run turns it into exit code 1.
  if (!fs->DeleteFile(o.args[2])) throw std::runtime_error("cannot delete '" + o.args[2] + "'");
  return 0;
}

int Info(const Options& o) {
  Need(o, 1);
  // The header, bitmaps and geometry are plain: no password is needed to describe them.
  TPageFileManager pm(Env::Default(), o.args[1], -1, 8, 4096, false, std::string(), vsfs::kModeReadOnlyShared);
  // The header and geometry are read straight from the page manager, and the stream's parts,
  // prefix and sizes follow; all of it is printed as one JSON line.
  const vsfs::ContainerHeader& h = pm.Header();
  const vsfs::Geometry& g = pm.Geo();
  Json geometry;
  geometry.Set("data_size", g.data_size);
  geometry.Set("pfs_bytes", g.pfs_bytes);
  geometry.Set("extents_per_pfs", g.extents_per_pfs);
  geometry.Set("gam_bytes", g.gam_bytes);
  geometry.Set("extents_per_gam", g.extents_per_gam);
  geometry.Set("entries_per_page", g.entries_per_page);
  geometry.Set("map_slots", g.map_slots);
  Json::Array parts;
  for (const std::string& p : pm.Stream().PartPaths()) parts.emplace_back(p);
  Json out;
  out.Set("file", o.args[1]);
  out.Set("checksum", static_cast<int64_t>(h.checksum));
  out.Set("version_bits", static_cast<int64_t>(h.version_bits));
  out.Set("page_size", h.page_size);
  out.Set("extent_page_count", h.extent_page_count);
  out.Set("first_data_page", h.first_data_page);
  out.Set("gam_page_count", h.gam_page_count);
  out.Set("pfs_page_count", h.pfs_page_count);
  out.Set("dir_page_count", h.dir_page_count);
  out.Set("first_dir_page", h.first_dir_page);
  out.Set("dir_entry_count", h.dir_entry_count);
  out.Set("page_count", h.page_count);
  out.Set("encrypted", h.encrypted != 0);
  out.Set("geometry", geometry);
  out.Set("prefix", pm.Stream().Prefix());
  out.Set("max_part_size", pm.Stream().MaxPartSize());
  out.Set("stream_size", pm.Stream().Size());
  out.Set("parts", Json(std::move(parts)));
  std::cout << out.Dump() << "\n";
  return 0;
}

// Errors from opening the container are recorded as faults, so an unopenable container prints its
// error and exits 1 instead of reaching Run's handlers.
int Check(const Options& o) {
  Need(o, 1);
  std::vector<std::string> faults;
  try {
    auto fs = Open(o, false);
    faults = CheckContainer(*fs);
  } catch (const std::exception& e) {
    faults.push_back(e.what());
  }
  if (faults.empty()) {
    std::cout << "ok\n";
    return 0;
  }
  for (const std::string& f : faults) std::cout << f << "\n";
  return 1;
}

// Both an empty argument list and a help request print the usage to stdout, exiting 2 and 0
// respectively. invalid_argument marks usage errors and exits 2; any other exception exits 1.
int Run(const std::vector<std::string>& args) {
  if (WantsHelp(args) || args.empty()) {
    std::cout << kUsage;
    return args.empty() ? 2 : 0;
  }
  try {
    const Options o = Parse(args);
    if (o.args.empty()) throw std::invalid_argument(kUsage);
    const std::string& action = o.args[0];
    if (action == "create") return Create(o);
    if (action == "ls") return Ls(o);
    if (action == "put") return Put(o);
    if (action == "cat") return Cat(o);
    if (action == "rm") return Rm(o);
    if (action == "info") return Info(o);
    if (action == "check") return Check(o);
    throw std::invalid_argument("unknown action '" + action + "'\n" + kUsage);
  } catch (const std::invalid_argument& e) {
    std::cerr << "hvtool sfs: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "hvtool sfs: " << e.what() << "\n";
    return 1;
  }
}

// Registers Run under the name "sfs" during static initialization.
const CommandRegistration kRegistration("sfs", "create, list, fill, read and check single-file containers", Run);

}  // namespace
}  // namespace hv::tool
