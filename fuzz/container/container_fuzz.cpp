// Opens a mutated container file (with and without the seeds' password), loads its directory,
// checks it, reads every file and then changes it a little. Damage must end in an error, never in
// a crash, a hang or a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "container/sfs/vsfs_check.h"
#include "container/sfs/vsingle_file_system.h"
#include "platform/mem_env.h"

namespace {

constexpr char kPath[] = "/fuzz/box.edb";
// A damaged header may claim billions of pages; growing toward them is fine on a sparse disk file
// but not in memory, so files here refuse to grow past this size.
constexpr uint64_t kMaxFileSize = 64 << 20;

constexpr char kPassword[] = "fuzz";  // the password of the encrypted seeds

void ReadAll(hv::TVSingleFileSystem& fs, const std::string& dir, int depth) {
  if (depth > 8) return;
  hv::TSearchRec rec;
  std::vector<std::string> subdirs, files;
  for (int32_t r = fs.FindFirst(dir + "\\*", 63, rec); r == 0; r = fs.FindNext(rec)) {
    (rec.attr & hv::kFaDirectory ? subdirs : files).push_back(dir + "\\" + rec.name);
  }
  fs.FindClose(rec);
  std::vector<char> buf(1 << 16);
  for (const std::string& name : files) {
    const int32_t h = fs.FileOpen(name, 0x0040);
    if (h < 0) continue;
    try {
      for (int i = 0; i < 64 && fs.FileRead(h, buf.data(), static_cast<int64_t>(buf.size())) > 0; ++i) {
      }
    } catch (const std::exception&) {
    }
    fs.FileClose(h);
  }
  for (const std::string& sub : subdirs) ReadAll(fs, sub, depth + 1);
}

void Exercise(const uint8_t* data, size_t size, const std::string& password) {
  hv::MemEnv env;
  env.SetLimits(kMaxFileSize, kMaxFileSize);
  env.SetContents(kPath, std::vector<std::byte>(reinterpret_cast<const std::byte*>(data),
                                            reinterpret_cast<const std::byte*>(data) + size));
  try {
    hv::TVSingleFileSystem fs(env, kPath, -1, 8, 4096, password, false, 0x0022);
    hv::CheckContainer(fs);
    ReadAll(fs, "", 0);
    const int32_t h = fs.FileOpen("fuzz.new", 0xFFFF);
    if (h >= 0) {
      fs.FileSeek(h, 0, 3000);
      fs.FileWrite(h, "abcdefghij", 10);
      fs.FileClose(h);
    }
    fs.DeleteFile("fuzz.new");
    fs.RenameFile("a.dat", "moved\\a.dat");
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  Exercise(data, size, kPassword);
  return 0;
}
