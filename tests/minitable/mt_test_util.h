// Small helpers for the table engine's tests: a temporary folder, schemas, and record building.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "minitable/mini_tb_eng.h"
#include "minitable/record.h"
#include "minitable/table_check.h"
#include "minitable/table_creator.h"
#include "platform/byte_order.h"

namespace hv::minitable::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hv_mt_XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::vector<char> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFileBytes(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline uint64_t FileSize(const std::string& path) { return std::filesystem::file_size(path); }

// Every file of a table, by name, with its bytes.
inline std::vector<std::pair<std::string, std::vector<char>>> SnapshotDir(const TempDir& dir) {
  std::vector<std::pair<std::string, std::vector<char>>> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    files.emplace_back(e.path().filename().string(), ReadFileBytes(e.path().string()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A table of titles: Id (I, primary), Titel (S 40), System (S 20), Text (M), Datum (D).
inline TableSchema TitleSchema() {
  TableSchema s;
  s.fields = {{"Id", 'I'}, {"Titel", 'S', 40}, {"System", 'S', 20}, {"Text", 'M'}, {"Datum", 'D'}};
  s.indexes = {{"Primary", {"Id"}}, {"ByTitel", {"Titel"}, false, true}};
  return s;
}

// Fills the current record buffer with the given values and appends it.
inline void AppendTitle(TmtbDBEng& eng, int32_t id, const std::string& titel,
                        const std::string& system = "PC", const std::string& memo = "") {
  Bytes rec = eng.NewRecord();
  SetInt(rec, eng.Field(0), id);
  SetString(rec, eng.Field(1), titel);
  SetString(rec, eng.Field(2), system);
  std::copy(rec.begin(), rec.end(), eng.CurrentRecord().begin());
  if (!memo.empty()) {
    TBlob* blob = eng.BlobCache(3);
    blob->Data().assign(reinterpret_cast<const std::byte*>(memo.data()),
                        reinterpret_cast<const std::byte*>(memo.data()) + memo.size());
    blob->MarkChanged();
  }
  eng.Append();
}

inline std::string Memo(TmtbDBEng& eng, int field = 3) {
  eng.LoadBlob(field, eng.CurrentRecNo(), eng.CurrentRecord());
  const Bytes& d = eng.BlobCache(field)->Data();
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

// The values of one field along the active index.
inline std::vector<int32_t> IdsInOrder(TmtbDBEng& eng, int field = 0) {
  std::vector<int32_t> ids;
  eng.SelectIndex(eng.ActiveIndex());
  while (eng.CurrentRecNo() != -1 && !eng.Eof()) {
    ids.push_back(GetInt(eng.CurrentRecord(), eng.Field(field)));
    eng.Next();
  }
  return ids;
}

// The structure check finds nothing wrong with the (closed) table.
inline void ExpectSound(const std::string& table) {
  std::string report;
  for (const std::string& line : CheckTable(table)) report += line + "\n";
  EXPECT_EQ(report, "") << table;
}

// An index as its files hold it, decoded without the engine.
struct IndexLayout {
  FreePageHeader free;
  std::vector<PageListEntry> list;
  std::vector<IndexPage> pages;  // parallel to list
  int32_t page_count = 0;
};

inline IndexLayout ReadIndexLayout(const std::string& table, int j, const IndexGeometry& g) {
  IndexLayout out;
  const auto page_file = ReadFileBytes(IndexPageFileName(table, j));
  const auto list_file = ReadFileBytes(IndexListFileName(table, j));
  out.page_count = static_cast<int32_t>(page_file.size() / g.page_size);
  out.free.count = LoadI32(AsBytes(page_file.data()));
  out.free.first_free = LoadI32(AsBytes(page_file.data() + 4));
  const auto bytes = std::as_bytes(std::span(list_file));
  if (g.large) {
    const int32_t n = LoadI32(bytes.data());
    for (int k = 0; k < n; ++k) {
      const size_t at = kListBlockSize * (k / kListEntriesPerBlock + 1) + 20 * (k % kListEntriesPerBlock);
      out.list.push_back(PageListEntry::DecodeFrom(bytes.subspan(at, 20), true));
    }
  } else {
    for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
      out.list.push_back(PageListEntry::DecodeFrom(bytes.subspan(at, 8), false));
    }
  }
  for (const PageListEntry& e : out.list) {
    IndexPage p;
    EXPECT_TRUE(IndexPage::DecodeFrom(std::as_bytes(std::span(page_file)).subspan(e.page * g.page_size, g.page_size), g, &p));
    out.pages.push_back(p);
  }
  return out;
}

inline std::vector<int32_t> PageCounts(const IndexLayout& l) {
  std::vector<int32_t> counts;
  for (const IndexPage& p : l.pages) counts.push_back(p.count);
  return counts;
}

// A table with an integer primary key and a string index, in the given format version.
inline TableSchema IntSchema() {
  TableSchema s;
  s.fields = {{"Id", 'I'}, {"Name", 'S', 20}};
  s.indexes = {{"Primary", {"Id"}}, {"ByName", {"Name"}}};
  return s;
}

// Creates the table and opens it for writing in eng; the open's result (0 when it opened).
inline int CreateAndOpen(TmtbDBEng& eng, const std::string& table, const TableSchema& schema,
                         double format_version = kDefaultFormatVersion) {
  CreateTable(table, schema, format_version);
  return eng.Open(table, kOpenReadWriteDenyWrite, 0);
}

inline void AppendId(TmtbDBEng& eng, int32_t id, const std::string& name = "") {
  Bytes rec = eng.NewRecord();
  SetInt(rec, eng.Field(0), id);
  SetString(rec, eng.Field(1), name.empty() ? "n" + std::to_string(id) : name);
  std::copy(rec.begin(), rec.end(), eng.CurrentRecord().begin());
  eng.Append();
}

}  // namespace hv::minitable::testing
