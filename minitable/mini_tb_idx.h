// Indexes: per index a page file of record-number pages (level 1) and a page list naming the pages
// in key order with the first entry of each (level 2), in a small and a large variant.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "minitable/file_cache.h"
#include "minitable/format.h"
#include "minitable/table_def.h"
#include "platform/file.h"

namespace hv::minitable {

class TmtbRecMgr;
class UndoLog;

// The level-2 list. The whole list is kept in memory, every change written through; or, for a
// list that is only read, read in place through a map of its file.
class TSecondIndex {
 public:
  // `read_in_place`: the list is never changed and its file may be mapped (see FileCache); the
  // large variant then reads its entries where they lie instead of copying them at load.
  TSecondIndex(std::unique_ptr<File> file, int32_t page_count, bool read_in_place = false);
  virtual ~TSecondIndex() = default;

  virtual void Reset() = 0;                      // one entry: page 2, empty
  virtual void Load() = 0;
  virtual int Midpoint(int lo, int hi) const;
  virtual void Delete(int k) = 0;
  virtual void Insert(int k, const PageListEntry& e) = 0;
  PageListEntry Read(int k) const;
  virtual void Update(int k, const PageListEntry& e) = 0;
  void Renumber(const std::map<int32_t, int32_t>& moves);
  // Loads the list again after its file changed behind it (a change was undone).
  void Reload(int32_t page_count) {
    page_count_ = page_count;
    Load();
  }

  int Count() const { return mapping_ ? mapped_count_ : static_cast<int>(entries_.size()); }

 protected:
  [[noreturn]] void Corrupt(const std::string& detail = {}) const;
  std::unique_ptr<File> file_;
  int32_t page_count_;  // of the page file, for validating entries at load
  bool read_in_place_;
  std::vector<PageListEntry> entries_;  // empty while the list is read in place
  // A list read in place: its file's blocks from block 1 on, and the entry count.
  std::unique_ptr<FileMapping> mapping_;
  std::span<const std::byte> mapped_blocks_;
  int mapped_count_ = 0;
};

// Small variant: an array of 8-byte entries.
class TIndex2V1 final : public TSecondIndex {
 public:
  using TSecondIndex::TSecondIndex;
  void Reset() override;
  void Load() override;
  void Delete(int k) override;
  void Insert(int k, const PageListEntry& e) override;
  void Update(int k, const PageListEntry& e) override;

 private:
  void WriteFrom(int k);
};

// Large variant: blocks of 200 entries with key prefixes after a count block. THeader keeps the
// first entry of every block, so that the list search can split at block boundaries.
class TKeyBufSecondIndex final : public TSecondIndex {
 public:
  class THeader {
   public:
    void Clear() { firsts_.clear(); }
    void Set(int block, const PageListEntry& e);
    void Truncate(int blocks) { firsts_.resize(blocks); }
    const PageListEntry& First(int block) const { return firsts_.at(block); }
    int Blocks() const { return static_cast<int>(firsts_.size()); }

   private:
    std::vector<PageListEntry> firsts_;
  };

  using TSecondIndex::TSecondIndex;
  void Reset() override;
  void Load() override;
  int Midpoint(int lo, int hi) const override;
  void Delete(int k) override;
  void Insert(int k, const PageListEntry& e) override;
  void Update(int k, const PageListEntry& e) override;

 private:
  int BlockCount() const { return (Count() + kListEntriesPerBlock - 1) / kListEntriesPerBlock; }
  void WriteBlocksFrom(int k);
  void WriteCount();
  void TruncateBlocks();
  THeader header_;
};

// A place in an index: page list entry and 1-based place in that entry's page.
struct IndexPos {
  int entry = 0;
  int place = 1;
};

// One index of a table.
class TIndex {
 public:
  TIndex(const TableDef& def, int number, TmtbRecMgr& records);
  ~TIndex();

  // Opens both files (each through `undo` when given), loads the page list and, when writable,
  // the free page list. The pages are read as they are needed, through a map of the page file
  // when `map` (see FileCache). Throws on a damaged structure.
  void Open(Env& env, const std::string& table_name, bool writable, UndoLog* undo = nullptr,
            bool map = false);
  // The checks of a writable open: repairs the free page chain and compacts the page file.
  // Failures leave the index usable without the repair.
  void RunOpenChecks();
  // Opens (creating when missing) both files for writing and resets them to an empty index,
  // whatever they held: the start of a rebuild.
  void OpenEmpty(Env& env, const std::string& table_name);
  // Reads the files again after they changed behind the index (a change was undone).
  void Reload();
  // A writable index writes its free page chain in ascending order.
  void WriteFreeChain();
  // Close writes the free page chain (writable) and drops the files; Release only drops them.
  void Close();
  void Release();

  // ---- Search and walk ----
  // Positions on `key` (a record-shaped buffer); returns whether it was found, and in *record the
  // record at the position (-1 past the end of its page).
  bool Search(std::span<const std::byte> key, int32_t* record);
  int32_t FirstRecord();
  int32_t LastRecord();
  int32_t RecordAt(const IndexPos& pos);
  int32_t Current() { return RecordAt(pos_); }
  bool StepForward();
  // The record `steps` places after the position, or -1 past the end; the position stays.
  int32_t PeekForward(int steps = 1);
  bool StepBack();
  // The 1-based place of the position in the whole index.
  int Ordinal();
  // The number of entries: as told by KnowTotal, else counted from every page.
  int Total();
  // The number of entries, counted from every page whatever KnowTotal said.
  int CountEntries();
  // Whether the pages of the page list could hold `entries` entries (each page but the only one
  // holds at least one).
  bool CouldHold(int entries) const;
  // The table's live records, which a sound index holds one entry each for: taken as the total,
  // which spares reading every page to count, until every page has been read anyway.
  void KnowTotal(int live);
  IndexPos pos() const { return pos_; }
  void set_pos(const IndexPos& p) { pos_ = p; }
  // After a search ended past a page's end: the first record of the next page, or -1.
  int32_t NextPageFirst();

  // ---- Maintenance at the position of the preceding search ----
  void Insert(int32_t record, const KeyPrefix& prefix);
  void DeleteAtPos();
  void ReplaceAtPos(int32_t record);
  void Reset();

  // ---- Table state (index 0, page 1) ----
  TableState ReadState();
  void WriteState(const TableState& s);


 private:
  // A data page read in place: valid until the next page read or write of this index.
  struct PageView {
    const std::byte* bytes;
    int32_t count;
    int32_t Record(int place) const;
    std::span<const std::byte, kPrefixSize> Prefix(int place) const;
  };
  PageView ViewPage(int32_t page);
  IndexPage ReadPage(int32_t page);
  // The entry count of page list entry k, read from its page the first time.
  int32_t CountAt(int k);
  [[noreturn]] void Corrupt() const;
  void WritePage(int32_t page, const IndexPage& p);
  void WritePageBytes(int32_t page, std::span<const std::byte> bytes);
  void WriteFreePage(int32_t page, int32_t next);
  void WriteFreeHeader();
  int32_t TakeFreePage();
  void FreePage(int32_t page);
  void LoadFreePages();
  std::vector<int32_t> ScanFreePages();
  void CheckAndCompact();
  int ComparePrefixed(std::span<const std::byte> key, int32_t record, const std::byte* prefix);
  void WritePagesAt(uint64_t offset, std::span<const std::byte> bytes);
  void TruncatePages(int32_t pages);
  void CheckPageList();
  // Sums of counts_ for Ordinal, a Fenwick tree over the page list; built when first needed.
  void BuildTree();
  void AddToTree(int k, int delta);
  int CountBefore(int k) const;
  void CreateList(std::unique_ptr<File> list_file);

  const TableDef& def_;
  int number_;
  TmtbRecMgr& records_;
  IndexGeometry g_;
  bool writable_ = false;
  bool map_ = false;  // the files are read through maps
  std::unique_ptr<File> pages_;
  std::unique_ptr<FileCache> page_cache_;  // every read and write of pages_
  std::unique_ptr<TSecondIndex> list_;
  int32_t page_count_ = 0;
  std::vector<int32_t> counts_;  // parallel to the page list; -1: not read yet
  std::vector<int> tree_;        // empty: not built
  int total_ = -1;               // -1: not known yet
  std::vector<int32_t> free_;  // head first
  IndexPos pos_;
};

// The table's indexes in index order.
class TMiniTableIndex {
 public:
  TMiniTableIndex(const TableDef& def, TmtbRecMgr& records);
  void Open(Env& env, const std::string& table_name, bool writable, UndoLog* undo = nullptr,
            bool map = false);
  void RunOpenChecks();
  void Reload();
  void WriteFreeChains();
  void Close();
  void Release();
  void ResetAll();
  int Count() const { return static_cast<int>(indexes_.size()); }
  TIndex& at(int j) { return *indexes_.at(j); }

 private:
  const TableDef& def_;
  TmtbRecMgr& records_;
  std::vector<std::unique_ptr<TIndex>> indexes_;
};

}  // namespace hv::minitable
