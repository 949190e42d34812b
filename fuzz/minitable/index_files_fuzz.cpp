// A sound table of five indexes whose third, fourth and fifth index files are damaged: the table
// is opened, read along every index, searched, changed, closed and checked. Damage must give
// errors, never crashes, hangs or leaks.
//
// The table is built once by the engine itself (small and large index variants, so both index
// layouts are covered). Input: one byte choosing the variant, then edits of its index files, each
// a file byte (modulo the six files), an operation byte (0 overwrite, 1 cut, 2 append), a
// little-endian 16-bit offset, a length byte and that many bytes.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "minitable/mini_tb_eng.h"
#include "minitable/record.h"
#include "minitable/table_check.h"
#include "minitable/table_creator.h"
#include "platform/mem_env.h"

namespace {

using namespace hv::minitable;

constexpr char kTable[] = "/t/t.mti";
constexpr int kFirstFuzzedIndex = 2;
constexpr int kIndexCount = 5;
constexpr int kRecords = 60;
constexpr int kMaxSteps = 500;

using Files = std::map<std::string, std::vector<std::byte>>;

// Version 2.0 writes small index files, 4.0 large ones with index options.
Files BuildTable(double version) {
  hv::MemEnv env;
  TableSchema schema;
  schema.fields = {{"Id", 'I'}, {"Titel", 'S', 24}, {"System", 'S', 8}, {"Wert", 'F'}, {"Text", 'M'}};
  schema.indexes = {{"Primary", {"Id"}},
                    {"ByTitel", {"Titel"}},
                    {"BySystem", {"System", "Titel"}, true, true},
                    {"ByWert", {"Wert"}, false, false},
                    {"BySystemWert", {"System", "Wert", "Id"}, true, false}};
  CreateTable(kTable, schema, version, env);
  TmtbDBEng eng(env);
  if (eng.Open(kTable, kOpenReadWriteDenyWrite, 0) < 0) std::abort();
  for (int i = 0; i < kRecords; ++i) {
    Bytes rec = eng.NewRecord();
    SetInt(rec, eng.Field(0), i * 7 % kRecords);
    SetString(rec, eng.Field(1), "Titel " + std::to_string(i % 23));
    SetString(rec, eng.Field(2), i % 3 == 0 ? "PC" : i % 3 == 1 ? "ps2" : "GBA");
    SetDouble(rec, eng.Field(3), (i % 11) * 1.5 - 4);
    std::copy(rec.begin(), rec.end(), eng.CurrentRecord().begin());
    eng.Append();
  }
  eng.Close();
  Files files;
  for (const std::string& name : {RecordFileName(kTable), BlobFileName(kTable), std::string(kTable)}) {
    files[name] = env.Contents(name);
  }
  for (int j = 0; j < kIndexCount; ++j) {
    files[IndexPageFileName(kTable, j)] = env.Contents(IndexPageFileName(kTable, j));
    files[IndexListFileName(kTable, j)] = env.Contents(IndexListFileName(kTable, j));
  }
  return files;
}

const Files& Table(int variant) {
  static const Files small = BuildTable(2.0);
  static const Files large = BuildTable(4.0);
  return variant == 0 ? small : large;
}

void ApplyEdits(Files& files, const uint8_t* data, size_t size) {
  size_t at = 0;
  while (at + 5 <= size) {
    const int file = data[at] % ((kIndexCount - kFirstFuzzedIndex) * 2);
    const int op = data[at + 1] % 3;
    const size_t offset = data[at + 2] | data[at + 3] << 8;
    const size_t length = data[at + 4];
    at += 5;
    const size_t n = std::min(length, size - at);
    const int j = kFirstFuzzedIndex + file / 2;
    std::vector<std::byte>& bytes = files[file % 2 == 0 ? IndexPageFileName(kTable, j) : IndexListFileName(kTable, j)];
    const auto* p = reinterpret_cast<const std::byte*>(data + at);
    if (op == 0) {
      if (bytes.size() < offset + n) bytes.resize(offset + n);
      std::copy(p, p + n, bytes.begin() + static_cast<ptrdiff_t>(offset));
    } else if (op == 1) {
      bytes.resize(std::min(bytes.size(), offset));
    } else {
      bytes.insert(bytes.end(), p, p + n);
    }
    at += n;
  }
}

void ReadEverything(TmtbDBEng& eng) {
  for (int j = 0; j < eng.IndexCount(); ++j) {
    eng.SelectIndex(j);
    for (int steps = 0; !eng.Eof() && eng.CurrentRecNo() != -1 && steps < kMaxSteps; ++steps) {
      (void)eng.Position();
      eng.Next();
    }
    eng.Last();
    eng.Prior();
    eng.First();
  }
}

void SearchAndChange(TmtbDBEng& eng) {
  for (int j = kFirstFuzzedIndex; j < eng.IndexCount(); ++j) {
    eng.SelectIndex(j);
    if (eng.CurrentRecNo() == -1) continue;
    const Bytes current(eng.CurrentRecord().begin(), eng.CurrentRecord().end());
    const std::vector<int>& keys = eng.Index(j).key_fields;
    eng.Locate(keys, current, {eng.Index(j).case_insensitive(), true});
    Bytes found;
    eng.Lookup(keys, current, &found);
    if (!eng.IsWritable()) continue;
    eng.Update();
    eng.Delete();
    std::copy(current.begin(), current.end(), eng.CurrentRecord().begin());
    eng.Append();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Files files = Table(data[0] & 1);
  ApplyEdits(files, data + 1, size - 1);
  hv::MemEnv env;
  for (const auto& [name, bytes] : files) env.SetContents(name, bytes);
  for (int mode : {kOpenReadDenyWrite, kOpenReadWriteDenyWrite}) {
    TmtbDBEng eng(env);
    if (eng.Open(kTable, mode, 0) < 0) continue;
    try {
      ReadEverything(eng);
      SearchAndChange(eng);
    } catch (const EMTBError&) {
    }
    try {
      eng.Close();
    } catch (const EMTBError&) {
    }
  }
  CheckTable(kTable, env);
  return 0;
}
