/*
 * Stores each index as two files: a page file of record-number pages and a level-2 page list that
 * names those pages in key order together with each page's first record. The large list variant
 * also stores a key prefix for each entry. The TSecondIndex variants hold the list in memory and
 * write each change straight to the list file. TIndex binary-searches the list and then one page,
 * and leaves a position in pos_. Insert, DeleteAtPos and ReplaceAtPos act at that position, so a
 * Search must come first. Pages are split into pages taken from the free chain headed in page 0,
 * and emptied pages are returned to it. TMiniTableIndex opens, reloads, resets and closes every
 * index of a table.
 */
#include "minitable/mini_tb_idx.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "minitable/errors.h"
#include "minitable/key.h"
#include "minitable/rec_mgr.h"
#include "minitable/table_creator.h"
#include "minitable/undo_log.h"
#include "platform/byte_order.h"

namespace hv::minitable {
namespace {

// Opens only an existing file. Any open failure becomes the corrupt-index error, and the error
// code is dropped.
std::unique_ptr<File> OpenIndexFile(Env& env, const std::string& path, bool writable) {
  std::error_code ec;
  auto f = env.Open(path, writable ? FileAccess::kReadWrite : FileAccess::kRead, FileShare::kDenyNone,
                    FileCreation::kOpenExisting, ec);
  if (!f) throw EMiniTbDBError(std::string(kMsgIndexCorrupt));
  return f;
}

// A failed size query is also reported as a corrupt index.
uint64_t SizeOf(File& f) {
  std::error_code ec;
  const uint64_t size = f.Size(ec);
  if (ec) throw EMiniTbDBError(kMsgIndexCorrupt);
  return size;
}

// Every failed write throws, so callers never go on after a partial update of the file.
void WriteOrFail(File& f, uint64_t offset, std::span<const std::byte> data) {
  std::error_code ec;
  if (!f.WriteAt(offset, data, ec)) throw EMiniTbDBError(kMsgIndexCorrupt);
}

void TruncateOrFail(File& f, uint64_t size) {
  std::error_code ec;
  if (!f.Truncate(size, ec)) throw EMiniTbDBError(kMsgIndexCorrupt);
}

// Builds the detail text appended to the corrupt message. For example, Code(3, 7) gives "idx L2
// code 3 7".
std::string Code(int a) { return "idx L2 code " + std::to_string(a); }
std::string Code(int a, int b) { return Code(a) + " " + std::to_string(b); }

}  // namespace

// ---- TSecondIndex ----

TSecondIndex::TSecondIndex(std::unique_ptr<File> file, int32_t page_count, bool read_in_place)
    : file_(std::move(file)), page_count_(page_count), read_in_place_(read_in_place) {}

// The detail is appended straight after kMsgIndexCorrupt, with no separator.
void TSecondIndex::Corrupt(const std::string& detail) const {
  throw EMiniTbDBError(std::string(kMsgIndexCorrupt) + detail);
}

// For a list read in place, the entry is decoded from its block. Entry k sits in block k /
// kListEntriesPerBlock of mapped_blocks_, which starts at file block 1, at slot k %
// kListEntriesPerBlock. For example, with B entries per block, k = B + 5 is slot 5 of the second
// mapped block.
PageListEntry TSecondIndex::Read(int k) const {
  if (k < 0 || k >= Count()) Corrupt();
  if (!mapping_) return entries_[k];
  const size_t at = size_t(k / kListEntriesPerBlock) * kListBlockSize +
                    size_t(k % kListEntriesPerBlock) * PageListEntry::kLargeSize;
  return PageListEntry::DecodeFrom(mapped_blocks_.subspan(at, PageListEntry::kLargeSize), true);
}

// Rounds up, so the list search, which sets lo = mid, always moves forward. With lo = 3 and hi = 4
// it gives 4, whereas rounding down would give 3 and loop forever.
int TSecondIndex::Midpoint(int lo, int hi) const { return (lo + hi + 1) / 2; }

// Moves is keyed by old page number, with the new page number as value. The loop reads entries_,
// so it acts on a list held in memory.
void TSecondIndex::Renumber(const std::map<int32_t, int32_t>& moves) {
  for (int k = 0; k < Count(); ++k) {
    auto it = moves.find(entries_[k].page);
    if (it == moves.end()) continue;
    PageListEntry e = entries_[k];
    entries_[k].page = it->second;  // Update checks the page it replaces
    e.page = it->second;
    Update(k, e);
  }
}

// ---- Small variant ----

void TIndex2V1::Load() {
  // Partial trailing bytes of the file are ignored, because n is the whole number of entries that
  // fit in the size.
  const uint64_t size = SizeOf(*file_);
  const uint64_t n = size / PageListEntry::kSmallSize;
  // The list always holds at least one entry and never more entries than there are pages.
  if (n < 1 || n > static_cast<uint64_t>(page_count_)) Corrupt();
  Bytes bytes(n * PageListEntry::kSmallSize);
  std::error_code ec;
  if (file_->ReadAt(0, bytes, ec) != bytes.size() || ec) Corrupt();
  entries_.clear();
  for (uint64_t k = 0; k < n; ++k) {
    entries_.push_back(PageListEntry::DecodeFrom(std::span(bytes).subspan(k * 8, 8), false));
  }
}

// Rewrites entries k to the end in one write, which shifts the later entries on disk after an
// insert or erase. When k == Count() there is nothing to write.
void TIndex2V1::WriteFrom(int k) {
  Bytes bytes((Count() - k) * PageListEntry::kSmallSize);
  for (int i = k; i < Count(); ++i) {
    entries_[i].EncodeTo(std::span(bytes).subspan((i - k) * PageListEntry::kSmallSize, 8), false);
  }
  if (!bytes.empty()) WriteOrFail(*file_, uint64_t(k) * PageListEntry::kSmallSize, bytes);
}

// An empty list is one entry for page 2 with first record -1. The file is then cut back to that
// single entry.
void TIndex2V1::Reset() {
  entries_.assign(1, PageListEntry{2, -1, {}});
  WriteFrom(0);
  TruncateOrFail(*file_, PageListEntry::kSmallSize);
}

// k == Count() appends the entry.
void TIndex2V1::Insert(int k, const PageListEntry& e) {
  if (k < 0 || k > Count()) Corrupt();
  entries_.insert(entries_.begin() + k, e);
  WriteFrom(k);
}

// The only entry is never removed, so the list keeps at least one page. The truncate drops the
// stale last entry left behind by the shift.
void TIndex2V1::Delete(int k) {
  if (k < 0 || k >= Count() || Count() == 1) Corrupt();
  entries_.erase(entries_.begin() + k);
  WriteFrom(k);
  TruncateOrFail(*file_, uint64_t(Count()) * PageListEntry::kSmallSize);
}

// Writes only the one changed entry, at byte offset k * kSmallSize.
void TIndex2V1::Update(int k, const PageListEntry& e) {
  if (k < 0 || k >= Count()) Corrupt();
  entries_[k] = e;
  std::array<std::byte, PageListEntry::kSmallSize> b;
  e.EncodeTo(b, false);
  WriteOrFail(*file_, uint64_t(k) * PageListEntry::kSmallSize, b);
}

// ---- Large variant ----

void TKeyBufSecondIndex::THeader::Set(int block, const PageListEntry& e) {
  // Grows the list of firsts to cover the block when needed.
  if (block >= Blocks()) firsts_.resize(block + 1);
  firsts_[block] = e;
}

// Block 0 holds the entry count in its first 4 bytes, and the entries start at block 1. The file
// must hold the entry blocks plus block 0. For example, n = kListEntriesPerBlock + 1 needs 2 entry
// blocks, so 3 blocks in all.
void TKeyBufSecondIndex::Load() {
  const uint64_t size = SizeOf(*file_);
  std::array<std::byte, 4> head;
  std::error_code ec;
  if (file_->ReadAt(0, head, ec) != head.size() || ec) Corrupt(Code(0));
  const int32_t n = LoadI32(head.data());
  const uint64_t blocks_in_file = size / kListBlockSize;
  if (n < 1 || n > page_count_ ||
      uint64_t((n + kListEntriesPerBlock - 1) / kListEntriesPerBlock) + 1 > blocks_in_file) {
    Corrupt(Code(n));
  }
  // Drops what an earlier load held, whether it was copied or mapped, so a Reload leaves no stale
  // state.
  entries_.clear();
  header_.Clear();
  mapping_.reset();
  mapped_blocks_ = {};
  const int blocks = (n + kListEntriesPerBlock - 1) / kListEntriesPerBlock;
  const uint64_t end = uint64_t(blocks + 1) * kListBlockSize;
  // Reading in place is used only when the map succeeds and covers every entry block. Otherwise
  // the code falls back to copying the entries.
  if (read_in_place_) {
    mapping_ = file_->Map(end, ec);
    if (mapping_ && mapping_->Bytes().size() >= end) {
      mapped_blocks_ = mapping_->Bytes().subspan(kListBlockSize, end - kListBlockSize);
      mapped_count_ = n;
      return;
    }
    mapping_.reset();
  }
  Bytes listed(end - kListBlockSize);  // blocks 1 onward, in one read
  ec.clear();
  if (file_->ReadAt(kListBlockSize, listed, ec) != listed.size() || ec) Corrupt(Code(1));
  entries_.reserve(n);
  for (int b = 0; b < blocks; ++b) {
    const std::span<const std::byte> block = std::span(listed).subspan(uint64_t(b) * kListBlockSize, kListBlockSize);
    // The last block may be partial, so decoding stops once n entries are held.
    for (int s = 0; s < kListEntriesPerBlock && Count() < n; ++s) {
      entries_.push_back(PageListEntry::DecodeFrom(block.subspan(s * 20, 20), true));
    }
    // b * kListEntriesPerBlock is below n for every b < blocks, so the block's first entry exists.
    header_.Set(b, entries_[size_t(b) * kListEntriesPerBlock]);
  }
}

// Stores the entry count in the first 4 bytes of block 0.
void TKeyBufSecondIndex::WriteCount() {
  std::array<std::byte, 4> b;
  StoreI32(b.data(), Count());
  WriteOrFail(*file_, 0, b);
}

// Rewrites whole blocks, from the block holding k to the last block. Slots past Count() are
// written as page 0 with first record -1. THeader is refreshed for each rewritten block.
void TKeyBufSecondIndex::WriteBlocksFrom(int k) {
  Bytes block(kListBlockSize);
  for (int b = k / kListEntriesPerBlock; b < BlockCount(); ++b) {
    std::fill(block.begin(), block.end(), std::byte{0});
    for (int s = 0; s < kListEntriesPerBlock; ++s) {
      const int i = b * kListEntriesPerBlock + s;
      const PageListEntry e = i < Count() ? entries_[i] : PageListEntry{0, -1, {}};
      e.EncodeTo(std::span(block).subspan(s * 20, 20), true);
    }
    WriteOrFail(*file_, uint64_t(b + 1) * kListBlockSize, block);
    header_.Set(b, entries_[size_t(b) * kListEntriesPerBlock]);
  }
}

// Drops the header entries and the file blocks past the last used block, for example after a
// delete empties the final block.
void TKeyBufSecondIndex::TruncateBlocks() {
  header_.Truncate(BlockCount());
  TruncateOrFail(*file_, uint64_t(BlockCount() + 1) * kListBlockSize);
}

// Zeroes block 0 before writing the count of 1. One entry block is then written, and the file is
// cut to two blocks.
void TKeyBufSecondIndex::Reset() {
  entries_.assign(1, PageListEntry{2, -1, {}});
  Bytes block0(kListBlockSize);
  WriteOrFail(*file_, 0, block0);
  WriteCount();
  WriteBlocksFrom(0);
  TruncateBlocks();
}

// Mid is moved to the nearest block start. For example, with B per block, mid = B + 3 becomes k =
// B.
int TKeyBufSecondIndex::Midpoint(int lo, int hi) const {
  const int mid = (lo + hi + 1) / 2;
  // Splitting at a block's first entry (kept by THeader) keeps the search within few blocks.
  const int block = (mid + kListEntriesPerBlock / 2) / kListEntriesPerBlock;
  const int k = block * kListEntriesPerBlock;
  // k must lie strictly between lo and hi. At k == lo the search would make no progress, so mid is
  // used instead.
  if (k <= lo || k >= hi) return mid;
  if (mapping_) return block < BlockCount() ? k : mid;  // read in place: the blocks are the file's
  // Splits at k only while the header's copy of the block's first entry matches the list.
  if (block < header_.Blocks() && header_.First(block) == entries_[k]) return k;
  return mid;
}

// The blocks are written before the count, so the count never covers entries that have not been
// written yet.
void TKeyBufSecondIndex::Insert(int k, const PageListEntry& e) {
  if (k < 0 || k > Count()) Corrupt(Code(k));
  entries_.insert(entries_.begin() + k, e);
  WriteBlocksFrom(k);
  WriteCount();
}

// As in the small variant, the only entry cannot be deleted.
void TKeyBufSecondIndex::Delete(int k) {
  if (k < 0 || k >= Count() || Count() == 1) Corrupt(Code(k));
  entries_.erase(entries_.begin() + k);
  WriteBlocksFrom(k);
  WriteCount();
  TruncateBlocks();
}

void TKeyBufSecondIndex::Update(int k, const PageListEntry& e) {
  if (k < 0 || k >= Count()) Corrupt(Code(k));
  // The large variant keeps each entry's page fixed. A change of page is treated as corruption,
  // with the entry and the new page as detail.
  if (entries_[k].page != e.page) Corrupt(Code(k, e.page));
  entries_[k] = e;
  std::array<std::byte, PageListEntry::kLargeSize> b;
  e.EncodeTo(b, true);
  const int block = k / kListEntriesPerBlock;
  // The entry's offset is its block, shifted past the count block, plus its slot within the block.
  WriteOrFail(*file_, uint64_t(block + 1) * kListBlockSize + (k % kListEntriesPerBlock) * 20, b);
  // A slot-0 entry is its block's first entry, so THeader is kept in step with it.
  if (k % kListEntriesPerBlock == 0) header_.Set(block, e);
}

// ---- TIndex ----

namespace {

// Without a map, the page file is read in pieces of this many pages (a page never spans two), and
// this many pieces are kept.
constexpr size_t kPagesPerPiece = 16;
// With these values, up to 64 pieces of 16 pages each can be held.
constexpr size_t kPieces = 64;

}  // namespace

TIndex::TIndex(const TableDef& def, int number, TmtbRecMgr& records)
    : def_(def), number_(number), records_(records), g_(def.geometry) {}

TIndex::~TIndex() = default;

void TIndex::Corrupt() const { throw EMiniTbDBError(kMsgIndexCorrupt); }

// The place is 1-based, so place 1 is the first 4-byte record number at kRecords.
int32_t TIndex::PageView::Record(int place) const {
  return LoadI32(bytes + IndexPage::kRecords + 4 * size_t(place - 1));
}

// Prefixes are 1-based in the same way, kPrefixSize bytes each, starting from kPrefixes.
std::span<const std::byte, kPrefixSize> TIndex::PageView::Prefix(int place) const {
  return std::span<const std::byte, kPrefixSize>(bytes + IndexPage::kPrefixes + kPrefixSize * size_t(place - 1),
                                                 kPrefixSize);
}

// The large list is read in place only for a mapped open that is not writable, because a mapped
// list is never changed.
void TIndex::CreateList(std::unique_ptr<File> list_file) {
  if (g_.large) {
    list_ = std::make_unique<TKeyBufSecondIndex>(std::move(list_file), page_count_, map_ && !writable_);
  } else {
    list_ = std::make_unique<TIndex2V1>(std::move(list_file), page_count_);
  }
}

// The files are wrapped by the undo log before the page cache is built on them, so every cached
// write goes through the undo log.
void TIndex::Open(Env& env, const std::string& table_name, bool writable, UndoLog* undo, bool map) {
  writable_ = writable;
  map_ = map;
  pages_ = OpenIndexFile(env, IndexPageFileName(table_name, number_), writable);
  auto list_file = OpenIndexFile(env, IndexListFileName(table_name, number_), writable);
  if (undo) {
    pages_ = undo->Wrap(std::move(pages_), map);
    list_file = undo->Wrap(std::move(list_file), map);
  }
  page_cache_ = std::make_unique<FileCache>(*pages_, g_.page_size * kPagesPerPiece, kPieces, map);
  CreateList(std::move(list_file));
  Reload();
}

// kOpenAlways creates missing files. Mapping is off, and Reset then writes pages 0 to 2 and a
// one-entry list.
void TIndex::OpenEmpty(Env& env, const std::string& table_name) {
  writable_ = true;
  std::error_code ec;
  const auto open = [&](const std::string& path) {
    auto f = env.Open(path, FileAccess::kReadWrite, FileShare::kDenyNone, FileCreation::kOpenAlways, ec);
    if (!f) throw EMiniTbDBError(std::string(kMsgIndexCorrupt));
    return f;
  };
  map_ = false;
  pages_ = open(IndexPageFileName(table_name, number_));
  page_cache_ = std::make_unique<FileCache>(*pages_, g_.page_size * kPagesPerPiece, kPieces);
  page_count_ = 0;
  CreateList(open(IndexListFileName(table_name, number_)));
  Reset();
}

// The cache is cleared first, since the files may have changed under it.
void TIndex::Reload() {
  page_cache_->Clear();
  const uint64_t pages = SizeOf(*pages_) / g_.page_size;
  // Pages 0, 1 and 2 must exist (the free header, page 1 and the first list page), and the count
  // must fit in int32_t.
  if (pages < 3 || pages > 0x7fffffff) Corrupt();
  page_count_ = static_cast<int32_t>(pages);
  list_->Reload(page_count_);
  CheckPageList();
  pos_ = {};
  free_.clear();
  // The free list is loaded only for a writable index, because only writes take or free pages.
  if (!writable_) return;
  try {
    LoadFreePages();
  } catch (const EMTBError&) {
    free_.clear();  // the open checks rebuild the list from the pages
  }
}

// Any EMTBError from the repair is swallowed, so opening still succeeds without it.
void TIndex::RunOpenChecks() {
  try {
    CheckAndCompact();
  } catch (const EMTBError&) {
    // The index stays usable without the repair.
  }
}

// Every listed page lies in the page file and is listed once. The pages themselves are read when
// they are needed: each page's count and first entry are checked against the list then.
void TIndex::CheckPageList() {
  // Pages 0 and 1 are never listed, and a page listed twice is treated as corruption.
  std::vector<bool> listed(page_count_, false);
  for (int k = 0; k < list_->Count(); ++k) {
    const int32_t page = list_->Read(k).page;
    if (page < 2 || page >= page_count_ || listed[page]) Corrupt();
    listed[page] = true;
  }
  // Every page count is marked unknown, and the tree and total are dropped, because the list may
  // differ from before.
  counts_.assign(list_->Count(), -1);
  tree_.clear();
  total_ = -1;
}

// Checks the page against its list entry on the first read. An empty page is accepted only as the
// sole page with first record -1. Any other page's first record must equal the entry's
// first_record.
int32_t TIndex::CountAt(int k) {
  if (k < 0 || k >= static_cast<int>(counts_.size())) Corrupt();
  if (counts_[k] >= 0) return counts_[k];
  const PageListEntry e = list_->Read(k);
  const PageView p = ViewPage(e.page);
  if (p.count == 0 ? (list_->Count() > 1 || e.first_record != -1) : e.first_record != p.Record(1)) Corrupt();
  counts_[k] = p.count;
  return p.count;
}

// For example, 3 pages with capacity 10 can hold 3 to 30 entries, while a single page can hold 0
// to 10.
bool TIndex::CouldHold(int entries) const {
  const int64_t pages = list_->Count();
  return pages == 1 ? entries >= 0 && entries <= g_.capacity
                    : entries >= pages && entries <= pages * g_.capacity;
}

void TIndex::KnowTotal(int live) {
  // Ignored once the tree is built, because the tree has already counted every page.
  if (tree_.empty()) total_ = live;
}

int TIndex::Total() {
  if (total_ < 0) CountEntries();
  return total_;
}

// Rebuilds from every page even when a total is already known.
int TIndex::CountEntries() {
  BuildTree();
  return total_;
}

// Uses a 1-based Fenwick tree. tree_[i] sums the counts of entries i - (i & -i) + 1 through i.
// Each node adds itself into its parent: entry 0 (i = 1) feeds tree_[2], and entry 2 (i = 3) feeds
// tree_[4].
void TIndex::BuildTree() {
  const int n = static_cast<int>(counts_.size());
  tree_.assign(n + 1, 0);
  int64_t total = 0;
  for (int k = 0; k < n; ++k) {
    const int32_t c = CountAt(k);
    total += c;
    tree_[k + 1] += c;
    const int parent = (k + 1) + ((k + 1) & -(k + 1));
    if (parent <= n) tree_[parent] += tree_[k + 1];
  }
  // The sum is kept in int64_t so that a total past int range is caught.
  if (total > 0x7fffffff) Corrupt();
  total_ = static_cast<int>(total);
}

// Does nothing while the tree is not built. The next BuildTree reads the counts afresh.
void TIndex::AddToTree(int k, int delta) {
  if (tree_.empty()) return;
  for (int i = k + 1; i < static_cast<int>(tree_.size()); i += i & -i) tree_[i] += delta;
}

// Sums the counts of entries 0 to k - 1. For example, k = 3 gives tree_[3] + tree_[2].
int TIndex::CountBefore(int k) const {
  int sum = 0;
  for (int i = k; i > 0; i -= i & -i) sum += tree_[i];
  return sum;
}

void TIndex::Close() {
  // Does nothing for an index that was never opened or has already been released.
  if (!pages_) return;
  if (writable_) WriteFreeChain();
  Release();
}

// The cache is dropped before the file it reads.
void TIndex::Release() {
  page_cache_.reset();
  pages_.reset();
  list_.reset();
}

// The bytes point into the page cache, so they are only valid until the next cache access.
TIndex::PageView TIndex::ViewPage(int32_t page) {
  if (page < 0 || page >= page_count_) Corrupt();
  const std::span<const std::byte> bytes = page_cache_->View(uint64_t(page) * g_.page_size, g_.page_size);
  if (bytes.empty()) Corrupt();
  const int32_t count = LoadI32(bytes.data() + IndexPage::kCount);
  if (count < 0 || count > g_.capacity) Corrupt();
  return {bytes.data(), count};
}

// Decodes a copy, which the maintenance methods modify and write back whole.
IndexPage TIndex::ReadPage(int32_t page) {
  const PageView v = ViewPage(page);
  IndexPage p;
  if (!IndexPage::DecodeFrom(std::span(v.bytes, g_.page_size), g_, &p)) Corrupt();
  return p;
}

void TIndex::WritePagesAt(uint64_t offset, std::span<const std::byte> bytes) {
  if (!page_cache_->Write(offset, bytes)) Corrupt();
}

void TIndex::TruncatePages(int32_t pages) {
  if (!page_cache_->Truncate(uint64_t(pages) * g_.page_size)) Corrupt();
}

void TIndex::WritePageBytes(int32_t page, std::span<const std::byte> bytes) {
  WritePagesAt(uint64_t(page) * g_.page_size, bytes);
}

void TIndex::WritePage(int32_t page, const IndexPage& p) {
  Bytes bytes(g_.page_size);
  p.EncodeTo(bytes, g_);
  WritePageBytes(page, bytes);
}

void TIndex::WriteFreePage(int32_t page, int32_t next) {
  Bytes bytes(g_.page_size);
  IndexPage::EncodeFree(bytes, g_, next);
  WritePageBytes(page, bytes);
}

// The rest of page 0 is written as zeros.
void TIndex::WriteFreeHeader() {
  Bytes bytes(g_.page_size);
  StoreI32(&bytes[FreePageHeader::kCount], static_cast<int32_t>(free_.size()));
  StoreI32(&bytes[FreePageHeader::kFirstFree], free_.empty() ? -1 : free_.front());
  WritePageBytes(0, bytes);
}

// With no free page left, the file grows by 4 pages chained n to n + 3. For example, with 10
// pages, pages 10 to 13 are added, page 10 is returned, and 11 to 13 stay free. The header is
// rewritten on every take.
int32_t TIndex::TakeFreePage() {
  if (free_.empty()) {
    const int32_t n = page_count_;
    if (n > 0x7fffffff - 4) Corrupt();
    for (int i = 0; i < 4; ++i) {
      WriteFreePage(n + i, i < 3 ? n + i + 1 : -1);
      free_.push_back(n + i);
    }
    page_count_ += 4;
  }
  const int32_t page = free_.front();
  free_.erase(free_.begin());
  WriteFreeHeader();
  return page;
}

// The freed page becomes the new head and points to the old head. A page that is already free is
// rejected.
void TIndex::FreePage(int32_t page) {
  if (std::find(free_.begin(), free_.end(), page) != free_.end()) Corrupt();
  WriteFreePage(page, free_.empty() ? -1 : free_.front());
  free_.insert(free_.begin(), page);
  WriteFreeHeader();
}

// A header with no count or an out-of-range first page gives an empty list. The walk stops quietly
// at a page that is not free, an out-of-range link, a repeat, or after count pages. Only a failed
// read throws.
void TIndex::LoadFreePages() {
  free_.clear();
  std::array<std::byte, 8> head;
  if (!page_cache_->Read(0, head)) Corrupt();
  const int32_t count = LoadI32(&head[FreePageHeader::kCount]);
  int32_t page = LoadI32(&head[FreePageHeader::kFirstFree]);
  if (count <= 0 || page < 2 || page >= page_count_) return;
  free_.push_back(page);
  for (int32_t i = 1; i < count; ++i) {
    if (!page_cache_->Read(uint64_t(page) * g_.page_size, head)) Corrupt();
    if (LoadI32(&head[IndexPage::kCount]) != 0) break;
    const int32_t next = LoadI32(&head[IndexPage::kNextFree]);
    if (next < 2 || next >= page_count_ || std::find(free_.begin(), free_.end(), next) != free_.end()) break;
    free_.push_back(next);
    page = next;
  }
}

// Every unlisted page from 2 on whose count is 0 is taken as free, in ascending order. Unlisted
// pages that hold entries are left out.
std::vector<int32_t> TIndex::ScanFreePages() {
  std::vector<bool> listed(page_count_, false);
  for (int k = 0; k < list_->Count(); ++k) listed[list_->Read(k).page] = true;
  std::vector<int32_t> free;
  std::array<std::byte, 4> count;
  for (int32_t page = 2; page < page_count_; ++page) {
    if (listed[page]) continue;
    if (!page_cache_->Read(uint64_t(page) * g_.page_size, count)) Corrupt();
    if (LoadI32(count.data()) == 0) free.push_back(page);
  }
  return free;
}

// Sorting makes the chain ascending, and each page links to the next one, with -1 at the end.
void TIndex::WriteFreeChain() {
  if (!writable_ || !pages_) return;
  std::sort(free_.begin(), free_.end());
  WriteFreeHeader();
  for (size_t i = 0; i < free_.size(); ++i) {
    WriteFreePage(free_[i], i + 1 < free_.size() ? free_[i + 1] : -1);
  }
}

// Consistent means every page besides 0 and 1 is either listed or free. If not, the chain is
// rebuilt from a scan of the pages.
void TIndex::CheckAndCompact() {
  const auto consistent = [&] {
    return page_count_ - static_cast<int32_t>(free_.size()) == list_->Count() + 2;
  };
  if (!consistent()) {
    free_ = ScanFreePages();
    WriteFreeChain();
  }
  // Compaction runs only when there are at least 6 free pages.
  if (free_.size() < 6) return;
  free_ = ScanFreePages();
  if (free_.size() <= 4 || !consistent()) return;
  // The file shrinks to the used pages plus 4 spare pages. For example, with 20 pages, 8 listed
  // and 10 free, n = 14. Listed pages 14 to 19 move to the lowest free pages, and exactly 4 free
  // pages below 14 remain.
  const int32_t n = page_count_ - static_cast<int32_t>(free_.size()) + 4;
  std::vector<int32_t> high;  // used pages at n or above, ascending
  for (int k = 0; k < list_->Count(); ++k) {
    if (const int32_t page = list_->Read(k).page; page >= n) high.push_back(page);
  }
  std::sort(high.begin(), high.end());
  std::map<int32_t, int32_t> moves;
  Bytes bytes(g_.page_size);
  for (size_t k = 0; k < high.size(); ++k) {
    // Each page's bytes are copied as they are, and then the list is renumbered to point at the
    // copies.
    if (!page_cache_->Read(uint64_t(high[k]) * g_.page_size, bytes)) Corrupt();
    WritePageBytes(free_[k], bytes);
    moves[high[k]] = free_[k];
  }
  list_->Renumber(moves);
  std::vector<int32_t> rest;
  for (size_t k = high.size(); k < free_.size(); ++k) {
    if (free_[k] < n) rest.push_back(free_[k]);
  }
  free_ = rest;
  // The file is truncated before page_count_ is lowered, and the chain of the remaining spare
  // pages is written last.
  TruncatePages(n);
  page_count_ = n;
  WriteFreeChain();
}

// The stored prefix is compared first, and the record is read only when the prefixes tie.
int TIndex::ComparePrefixed(std::span<const std::byte> key, int32_t record, const std::byte* prefix) {
  if (prefix) {
    const int c = ComparePrefix(def_, number_, key, std::span<const std::byte, kPrefixSize>(prefix, kPrefixSize));
    if (c != 0) return c;
  }
  return CompareKey(def_, number_, key, records_.View(record));
}

// First, a binary search of the list finds the last page whose first record is at most the key. It
// is skipped for a single page or an empty first page. Then a binary search within that page
// leaves lo at the match or at the insertion place, which is at most count + 1. Any exception
// becomes kMsgSearchFailed.
bool TIndex::Search(std::span<const std::byte> key, int32_t* record) {
  try {
    const TSecondIndex& list = *list_;
    int e = 0;
    if (list.Count() > 1 && list.Read(0).first_record != -1) {
      int lo = 0, hi = list.Count() - 1;
      while (lo < hi) {
        const int mid = list.Midpoint(lo, hi);
        const PageListEntry m = list.Read(mid);
        const int c = ComparePrefixed(key, m.first_record, g_.large ? m.prefix.data() : nullptr);
        // The key sorts after mid's first record, so its page is mid or a later one.
        if (c > 0) {
          lo = mid;
        } else if (c < 0) {
          hi = mid - 1;
        } else {
          lo = mid;
          break;
        }
      }
      e = lo;
    }
    // Comparisons read records, never pages, so the page stays in view.
    const int32_t count = CountAt(e);
    const PageView page = ViewPage(list.Read(e).page);
    // Re-checks the page against the count taken for the entry.
    if (page.count != count) Corrupt();
    int lo = 1, hi = page.count;
    bool found = false;
    while (lo <= hi) {
      const int mid = (lo + hi) / 2;
      const int c = ComparePrefixed(key, page.Record(mid), g_.large ? page.Prefix(mid).data() : nullptr);
      if (c > 0) {
        lo = mid + 1;
      } else if (c < 0) {
        hi = mid - 1;
      } else {
        found = true;
        lo = mid;
        break;
      }
    }
    // The position is kept for the maintenance calls. A place of count + 1 means past the end of
    // the page.
    pos_ = {e, lo};
    *record = lo <= page.count ? page.Record(lo) : -1;
    return found;
  } catch (const std::exception&) {
    throw EMiniTbDBError(kMsgSearchFailed);
  }
}

// Returns -1 for an empty index, where the only page holds no entries.
int32_t TIndex::FirstRecord() {
  const PageView p = ViewPage(list_->Read(0).page);
  return p.count > 0 ? p.Record(1) : -1;
}

int32_t TIndex::LastRecord() {
  const PageView p = ViewPage(list_->Read(list_->Count() - 1).page);
  return p.count > 0 ? p.Record(p.count) : -1;
}

// Returns -1 when the place lies outside 1 to count, for example past a page's end.
int32_t TIndex::RecordAt(const IndexPos& pos) {
  const PageView p = ViewPage(list_->Read(pos.entry).page);
  return pos.place >= 1 && pos.place <= p.count ? p.Record(pos.place) : -1;
}

// Moves to place 1 of the next entry from the last place or beyond. At the very end it returns
// false and leaves the position unchanged.
bool TIndex::StepForward() {
  if (pos_.place < CountAt(pos_.entry)) {
    ++pos_.place;
  } else if (pos_.entry + 1 < list_->Count()) {
    pos_ = {pos_.entry + 1, 1};
  } else {
    return false;
  }
  return true;
}

// Steps a copy of the position, so pos_ is untouched.
int32_t TIndex::PeekForward(int steps) {
  IndexPos p = pos_;
  for (int i = 0; i < steps; ++i) {
    if (p.place < CountAt(p.entry)) {
      ++p.place;
    } else if (p.entry + 1 < list_->Count()) {
      p = {p.entry + 1, 1};
    } else {
      return -1;
    }
  }
  return RecordAt(p);
}

// Moves to the last place of the previous entry. Returns false at the first place of entry 0.
bool TIndex::StepBack() {
  if (pos_.place > 1) {
    --pos_.place;
  } else if (pos_.entry > 0) {
    --pos_.entry;
    pos_.place = CountAt(pos_.entry);
  } else {
    return false;
  }
  return true;
}

int32_t TIndex::NextPageFirst() {
  if (pos_.entry + 1 >= list_->Count()) return -1;
  pos_ = {pos_.entry + 1, 1};
  return RecordAt(pos_);
}

// Adds the counts of all earlier pages, taken from the tree, to the place. Entry 0 needs no tree.
int TIndex::Ordinal() {
  const int entry = std::clamp(pos_.entry, 0, static_cast<int>(counts_.size()));
  if (entry == 0) return pos_.place;
  if (tree_.empty()) BuildTree();
  return CountBefore(entry) + pos_.place;
}

// Place count + 1 appends. An insert at place 1 becomes the page's new first entry, so the list
// entry is updated too.
void TIndex::Insert(int32_t record, const KeyPrefix& prefix) {
  try {
    const int e = pos_.entry, p = pos_.place;
    const int32_t page_no = list_->Read(e).page;
    IndexPage page = ReadPage(page_no);
    if (p < 1 || p > page.count + 1) Corrupt();
    const KeyPrefix stored = g_.large ? prefix : KeyPrefix{};
    if (p == 1) list_->Update(e, {page_no, record, stored});
    page.records.insert(page.records.begin() + (p - 1), record);
    if (g_.large) page.prefixes.insert(page.prefixes.begin() + (p - 1), prefix);
    ++page.count;
    pos_ = {e, p};
    // A split keeps (capacity + 1) / 2 entries. For example, with capacity 10, 11 entries keep 5
    // and the new page gets 6. An insert at place 8 then lies at place 3 of the new page.
    if (page.count == g_.capacity + 1) {
      const int keep = (g_.capacity + 1) / 2;
      const int32_t q_no = TakeFreePage();
      IndexPage q;
      q.records.assign(page.records.begin() + keep, page.records.end());
      if (g_.large) q.prefixes.assign(page.prefixes.begin() + keep, page.prefixes.end());
      q.count = static_cast<int32_t>(q.records.size());
      page.records.resize(keep);
      if (g_.large) page.prefixes.resize(keep);
      page.count = keep;
      WritePage(q_no, q);
      list_->Insert(e + 1, {q_no, q.records.front(), g_.large ? q.prefixes.front() : KeyPrefix{}});
      counts_.insert(counts_.begin() + e + 1, q.count);
      tree_.clear();  // the list changed shape: built again when needed
      if (p > keep) pos_ = {e + 1, p - keep};
    }
    WritePage(page_no, page);
    // When the tree was cleared by a split, this add does nothing.
    AddToTree(e, page.count - counts_[e]);
    counts_[e] = page.count;
    if (total_ >= 0) ++total_;
  } catch (const EMTBError&) {
    throw EMiniTbDBError(kMsgIndexCorrupt);
  }
}

// The page is kept when it still has entries or is the only page. Otherwise its list entry is
// dropped and the page is freed.
void TIndex::DeleteAtPos() {
  try {
    const int e = pos_.entry, p = pos_.place;
    const PageListEntry entry = list_->Read(e);
    IndexPage page = ReadPage(entry.page);
    if (p < 1 || p > page.count) Corrupt();
    page.records.erase(page.records.begin() + (p - 1));
    if (g_.large) page.prefixes.erase(page.prefixes.begin() + (p - 1));
    --page.count;
    if (total_ >= 0) --total_;
    if (page.count > 0 || list_->Count() == 1) {
      WritePage(entry.page, page);
      // Deleting place 1 changes the page's first record, or sets it to -1 when the page is now
      // empty.
      if (p == 1) {
        list_->Update(e, {entry.page, page.count > 0 ? page.records.front() : -1,
                          page.count > 0 && g_.large ? page.prefixes.front() : KeyPrefix{}});
      }
      AddToTree(e, -1);
      counts_[e] = page.count;
      // After deleting a page's last place, the position moves to place 1 of the next page.
      if (pos_.place > page.count && page.count > 0 && e + 1 < list_->Count()) pos_ = {e + 1, 1};
      return;
    }
    list_->Delete(e);
    counts_.erase(counts_.begin() + e);
    tree_.clear();
    FreePage(entry.page);
    // Stays at the same entry number, clamped to the new last entry.
    pos_ = {std::min(e, list_->Count() - 1), 1};
  } catch (const EMTBError&) {
    throw EMiniTbDBError(kMsgIndexCorrupt);
  }
}

// Only the record number changes. The page's stored prefixes and the list entry's prefix stay as
// they were.
void TIndex::ReplaceAtPos(int32_t record) {
  const PageListEntry entry = list_->Read(pos_.entry);
  IndexPage page = ReadPage(entry.page);
  if (pos_.place < 1 || pos_.place > page.count) Corrupt();
  page.records[pos_.place - 1] = record;
  WritePage(entry.page, page);
  if (pos_.place == 1) list_->Update(pos_.entry, {entry.page, record, entry.prefix});
}

void TIndex::Reset() {
  Bytes bytes(g_.page_size);
  // Pages 0 and 2 get the empty page encoding with no next page, and the file is cut to 3 pages.
  IndexPage::EncodeFree(bytes, g_, -1);
  WritePageBytes(0, bytes);
  // Page 1 of index 0 keeps the table state; the engine rewrites it.
  if (number_ != 0) WritePageBytes(1, bytes);
  WritePageBytes(2, bytes);
  TruncatePages(3);
  page_count_ = 3;
  list_->Reset();
  free_.clear();
  // The reset index is empty, so its single page count and the total of 0 are already known.
  counts_.assign(1, 0);
  tree_.clear();
  total_ = 0;
  pos_ = {};
}

// Reads the first kSize bytes of page 1.
TableState TIndex::ReadState() {
  std::array<std::byte, TableState::kSize> b;
  if (!page_cache_->Read(g_.page_size, b)) Corrupt();
  return TableState::DecodeFrom(b);
}

void TIndex::WriteState(const TableState& s) {
  // The rest of page 1 stays as the table was created: zeros.
  std::array<std::byte, TableState::kSize> bytes;
  s.EncodeTo(bytes);
  WritePagesAt(g_.page_size, bytes);
}

// ---- TMiniTableIndex ----

TMiniTableIndex::TMiniTableIndex(const TableDef& def, TmtbRecMgr& records)
    : def_(def), records_(records) {}

// One TIndex per defined index, numbered by position. If an open throws, the indexes opened before
// it stay in indexes_.
void TMiniTableIndex::Open(Env& env, const std::string& table_name, bool writable, UndoLog* undo,
                           bool map) {
  for (int j = 0; j < static_cast<int>(def_.indexes.size()); ++j) {
    indexes_.push_back(std::make_unique<TIndex>(def_, j, records_));
    indexes_.back()->Open(env, table_name, writable, undo, map);
  }
}

void TMiniTableIndex::RunOpenChecks() {
  for (auto& x : indexes_) x->RunOpenChecks();
}

// Every index is reloaded even after a failure, and the first failure is rethrown at the end.
void TMiniTableIndex::Reload() {
  std::exception_ptr failure;
  for (auto& x : indexes_) {
    try {
      x->Reload();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void TMiniTableIndex::WriteFreeChains() {
  for (auto& x : indexes_) x->WriteFreeChain();
}

// Drops the indexes without writing their free chains.
void TMiniTableIndex::Release() {
  indexes_.clear();
}

// Each index writes its free chain before all of them are dropped.
void TMiniTableIndex::Close() {
  for (auto& x : indexes_) x->Close();
  indexes_.clear();
}

void TMiniTableIndex::ResetAll() {
  for (auto& x : indexes_) x->Reset();
}

}  // namespace hv::minitable
