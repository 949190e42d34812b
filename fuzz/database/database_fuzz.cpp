// Puts damaged ".dat", ".idx", ".bif" and ".bdf" files into a container, opens the table, reads
// every record and BLOB value, checks the table and closes it. Damage must end in an error, never
// in a crash, a hang or a sanitizer report.
//
// Input: three little-endian 16-bit lengths (".dat", ".idx", ".bif"), then those files' bytes,
// then the ".bdf" bytes (the rest).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "container/file/vault_file_manage.h"
#include "database/table_check.h"
#include "database/vault_engine.h"
#include "database/vault_table.h"
#include "platform/byte_order.h"
#include "platform/message_box.h"

namespace {

using hv::vault::TVaultDatabase;
using hv::vault::TVaultTable;

TVaultDatabase& Database() {
  static TVaultDatabase* db = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "hv-fuzz-db-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    auto* d = new TVaultDatabase();
    d->SetDatabaseName("fuzz");
    d->SetDatabaseFileName(dir + "/fuzz.edb");
    d->SetDatabaseFileMode(hv::TDatabaseFileMode::dfmCompact);
    d->Open();
    hv::SetErrorMessageHandler([](const std::string&) {});
    return d;
  }();
  return *db;
}

void Put(hv::TAbstractPlainFileSystem& fs, const std::string& name, const uint8_t* data, size_t size) {
  hv::TAbstractFile* f = fs.OpenFile(name, true, false, false);
  if (size > 0) f->WriteBuffer(data, int32_t(size));
  fs.CloseFile(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const auto* bytes = reinterpret_cast<const std::byte*>(data);
  size_t lengths[3];
  size_t at = 6;
  for (int i = 0; i < 3; ++i) lengths[i] = hv::LoadU16(bytes + 2 * i);
  hv::TAbstractPlainFileSystem& fs = *Database().Manager()->FileSystem(0);
  const char* names[] = {"t.dat", "t.idx", "t.bif"};
  for (int i = 0; i < 3; ++i) {
    const size_t n = std::min(lengths[i], size - at);
    Put(fs, names[i], data + at, n);
    at += n;
  }
  Put(fs, "t.bdf", data + at, size - at);
  TVaultTable t;
  t.SetDatabaseName("fuzz");
  t.SetTableName("t");
  t.SetPassword("fuzz");
  try {
    t.Open();
    for (t.First(); !t.Eof(); t.Next()) {
      for (int k = 0; k < t.FieldCount(); ++k) {
        try {
          (void)t.Fields(k).AsString();
        } catch (const std::exception&) {
          // A damaged value is reported; the next one is still read.
        }
      }
    }
    (void)hv::vault::CheckTable(*t.DataManager());
    t.Close();
  } catch (const std::exception&) {
    // Damage ends in an error.
  }
  return 0;
}
