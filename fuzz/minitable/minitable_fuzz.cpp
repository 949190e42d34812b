// Opens a table whose files come from the input, reads every record, memo and index, searches,
// changes a record when the table opens writable, closes it and checks what is left. Damaged
// files must give errors, never crashes, hangs or leaks.
//
// Input: a sequence of chunks, each a file number (one byte, modulo the seven table files), a
// little-endian 32-bit length and that many bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "minitable/mini_tb_eng.h"
#include "minitable/record.h"
#include "minitable/table_check.h"
#include "platform/mem_env.h"

namespace {

using namespace hv::minitable;

constexpr const char* kFiles[] = {"/t/t.mti", "/t/t.MTD", "/t/t.blb", "/t/t.ma1",
                                  "/t/t.ma2", "/t/t.mb1", "/t/t.mb2"};
constexpr int kMaxSteps = 2000;

void ReadEverything(TmtbDBEng& eng) {
  for (int j = 0; j < eng.IndexCount(); ++j) {
    eng.SelectIndex(j);
    for (int steps = 0; !eng.Eof() && eng.CurrentRecNo() != -1 && steps < kMaxSteps; ++steps) {
      for (int f = 0; f < eng.FieldCount(); ++f) {
        if (eng.BlobCache(f)) {
          try {
            eng.LoadBlob(f, eng.CurrentRecNo(), eng.CurrentRecord());
          } catch (const EMTBError&) {
          }
        }
      }
      (void)eng.Position();
      eng.Next();
    }
    eng.Last();
    eng.Prior();
    eng.First();
  }
}

void SearchAndChange(TmtbDBEng& eng) {
  eng.SelectIndex(0);
  if (eng.CurrentRecNo() == -1) return;
  const Bytes current(eng.CurrentRecord().begin(), eng.CurrentRecord().end());
  for (int j = 0; j < eng.IndexCount(); ++j) {
    const std::vector<int>& keys = eng.Index(j).key_fields;
    eng.Locate(keys, current, {eng.Index(j).case_insensitive(), true});
    Bytes found;
    eng.Lookup(keys, current, &found);
  }
  if (!eng.IsWritable()) return;
  eng.Update();
  eng.Delete();
  std::copy(current.begin(), current.end(), eng.CurrentRecord().begin());
  eng.Append();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hv::MemEnv env;
  std::vector<std::vector<std::byte>> files(std::size(kFiles));
  size_t at = 0;
  while (at + 5 <= size) {
    const size_t file = data[at] % std::size(kFiles);
    const size_t length = data[at + 1] | data[at + 2] << 8 | data[at + 3] << 16 | size_t(data[at + 4]) << 24;
    at += 5;
    const size_t n = std::min(length, size - at);
    const auto* p = reinterpret_cast<const std::byte*>(data + at);
    files[file].assign(p, p + n);
    at += n;
  }
  for (size_t i = 0; i < files.size(); ++i) {
    if (!files[i].empty()) env.SetContents(kFiles[i], files[i]);
  }
  for (int mode : {kOpenReadDenyWrite, kOpenReadWriteDenyWrite}) {
    TmtbDBEng eng(env);
    if (eng.Open(kFiles[0], mode, 0) < 0) continue;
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
  CheckTable(kFiles[0], env);
  return 0;
}
