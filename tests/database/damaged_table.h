// A small table written by the engine whose files a test damages at named places: titles a to f,
// with memos, in a container database of its own.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "container/compress/vault_compress.h"
#include "container/file/vault_file_manage.h"
#include "container/sfs/vsfs_check.h"
#include "database/table_check.h"
#include "platform/byte_order.h"
#include "tests/database/vault_fixture.h"

namespace hv::vault::test {

using Bytes = std::vector<std::byte>;

constexpr int kBlock = 128;
constexpr int kMemoField = 5;   // "text"
constexpr int kDatumField = 2;  // "datum"
// Table header of the current layout: FieldCount and RecordCount follow the 256-byte name slot.
constexpr size_t kFieldCountAt = TableHeader::kAutoIncFieldName + 256 + TableHeader::kRelFieldCount;
constexpr size_t kRecordCountAt = TableHeader::kAutoIncFieldName + 256 + TableHeader::kRelRecordCount;

// The table's four files as the test patches them; the ".bif" content uncompressed.
struct TableFiles {
  Bytes dat, idx, bif, bdf;
};

// Where things lie in those files.
struct Places {
  TableSchema schema;
  int64_t data_offset = 0;
  int32_t records = 0;
  size_t Record(int32_t n) const { return size_t(data_offset + int64_t{n} * schema.RecordSize()); }
  size_t Field(int32_t n, int f) const { return Record(n) + size_t(schema.Fields()[size_t(f)].offset); }
  size_t RowId(int32_t n) const { return Record(n) + size_t(schema.DataSize()); }
  size_t NullBits(int32_t n) const { return RowId(n) + 4; }
  // ".bif" content: the BLOB header of record n (one BLOB field), its first part, the free list.
  static size_t BlobHeaderAt(int32_t n) { return BlobFileHeader::kSize + size_t(n) * BlobHeader::kSize; }
  static size_t FirstPartOf(const Bytes& bif, int32_t n) {
    return size_t(LoadI32(&bif[BlobHeaderAt(n) + BlobHeader::kPartsOffset]));
  }
  static size_t FreeList(const Bytes& bif) {
    return bif.size() - size_t(LoadI32(&bif[BlobFileHeader::kFreePartCount])) * BlobPart::kSize;
  }
  // ".idx": the record list of the last index (bytitel).
  size_t LastList(const Bytes& idx) const { return idx.size() - size_t(records) * 4; }
};

inline void SetNullBit(Bytes& dat, const Places& p, int32_t n, int field, bool null) {
  std::byte& b = dat[p.NullBits(n) + size_t(field / 8)];
  const auto bit = std::byte(1u << (field % 8));
  b = null ? (b | bit) : (b & ~bit);
}

// Titles a to f in physical and key order. Memos: a 3 blocks, b none (its 4 blocks went to the
// free list), c none, d and e 2 blocks, f 1 block.
class DamagedTable {
 public:
  DamagedTable() {
    auto t = fx_.CreateCheat("cheat", 0, false, {{"bytitel", "titel", 0, "", ""}}, kBlock);
    t->Open();
    const int memo[] = {300, 500, 0, 200, 130, 60};
    for (int i = 0; i < 6; ++i) {
      VaultFixture::Add(*t, std::string(1, char('a' + i)), "PC", i, std::string(size_t(memo[i]), char('k' + i)));
      t->Edit();
      t->FieldByName("datum").SetAsDateTime(TDateTime{39000.5 + i});
      t->Post();
    }
    t->Locate("titel", Variant(std::string("b")), 0);
    t->Edit();
    t->FieldByName("text").SetAsString("");
    t->Post();
    t->Close();
    t->SetReadOnly(true);
    t->Open();
    places_.schema = t->DataManager()->Schema();
    places_.data_offset = t->DataManager()->DataOffset();
    places_.records = t->DataManager()->RecordCount();
    EXPECT_EQ(CheckTable(*t->DataManager()), std::vector<std::string>{});
    t->Close();
    files_.dat = fx_.ReadUserFile("cheat.dat");
    files_.idx = fx_.ReadUserFile("cheat.idx");
    files_.bdf = fx_.ReadUserFile("cheat.bdf");
    const Bytes packed = fx_.ReadUserFile("cheat.bif");
    const auto length = size_t(LoadI32(packed.data()));
    EXPECT_TRUE(vtDecompressBuffer(packed.data() + 4, packed.size() - 4, files_.bif, clFastest, length));
    EXPECT_EQ(files_.bif.size(), length);
  }

  const Places& places() const { return places_; }
  std::string File() const { return fx_.File(); }
  TableFiles& files() { return files_; }

  // Writes the files back as they now stand.
  void Write() {
    Bytes packed;
    ASSERT_TRUE(vtCompressBuffer(files_.bif.data(), files_.bif.size(), packed, clFastest));
    Bytes bif(4);
    StoreI32(bif.data(), int32_t(files_.bif.size()));
    bif.insert(bif.end(), packed.begin(), packed.end());
    fx_.Database().Close();
    TPFSManager& pfs = TPFSManager::Instance();
    bool read_only = false;
    TAbstractPlainFileSystem* fs = pfs.GetPFSHandle(fx_.File(), "pa55word", TDatabaseFileMode::dfmNormal, false,
                                                    read_only, TFileStoreMode::fsmVSFS);
    ASSERT_NE(fs, nullptr);
    for (const auto& [name, bytes] : {std::pair<const char*, const Bytes*>{"cheat.dat", &files_.dat},
                                      {"cheat.idx", &files_.idx}, {"cheat.bif", &bif},
                                      {"cheat.bdf", &files_.bdf}}) {
      TAbstractFile* f = fs->OpenFile(name, true, false, false);
      f->SetSize(0);
      if (!bytes->empty()) f->WriteBuffer(bytes->data(), int32_t(bytes->size()));
      fs->CloseFile(f);
    }
    pfs.ClosePFS(fx_.File(), false);
  }

  // What `edb check` prints for the table, one line per fault.
  std::vector<std::string> Check() {
    std::vector<std::string> lines;
    auto t = fx_.Table("cheat");
    t->SetReadOnly(true);
    const std::string error = test::OpenError(*t);
    if (!error.empty()) return {"open: " + error + " (" + t->LastOpenError() + ")"};
    auto* vsfs = dynamic_cast<TVSFSPlainFileSystem*>(fx_.Database().Manager()->FileSystem(0));
    if (vsfs != nullptr) {
      for (const std::string& f : CheckContainer(vsfs->Container())) lines.push_back("container: " + f);
    }
    for (const std::string& f : CheckTable(*t->DataManager())) lines.push_back(f);
    return lines;
  }

 private:
  VaultFixture fx_;
  Places places_;
  TableFiles files_;
};

}  // namespace hv::vault::test
