#include "minitable/mini_tb_idx.h"

#include <algorithm>
#include <cmath>

#include "minitable/errors.h"
#include "minitable/key.h"
#include "minitable/rec_mgr.h"
#include "minitable/table_creator.h"
#include "minitable/undo_log.h"
#include "platform/byte_order.h"

namespace hv::minitable {
namespace {

std::unique_ptr<File> OpenIndexFile(Env& env, const std::string& path, bool writable) {
  std::error_code ec;
  auto f = env.Open(path, writable ? FileAccess::kReadWrite : FileAccess::kRead, FileShare::kDenyNone,
                    FileCreation::kOpenExisting, ec);
  if (!f) throw EMiniTbDBError(std::string(kMsgIndexCorrupt));
  return f;
}

uint64_t SizeOf(File& f) {
  std::error_code ec;
  const uint64_t size = f.Size(ec);
  if (ec) throw EMiniTbDBError(kMsgIndexCorrupt);
  return size;
}

void WriteOrFail(File& f, uint64_t offset, std::span<const std::byte> data) {
  std::error_code ec;
  if (!f.WriteAt(offset, data, ec)) throw EMiniTbDBError(kMsgIndexCorrupt);
}

void TruncateOrFail(File& f, uint64_t size) {
  std::error_code ec;
  if (!f.Truncate(size, ec)) throw EMiniTbDBError(kMsgIndexCorrupt);
}

std::string Code(int a) { return "idx L2 code " + std::to_string(a); }
std::string Code(int a, int b) { return Code(a) + " " + std::to_string(b); }

}  // namespace

// ---- TSecondIndex ----

TSecondIndex::TSecondIndex(std::unique_ptr<File> file, int32_t page_count)
    : file_(std::move(file)), page_count_(page_count) {}

void TSecondIndex::Corrupt(const std::string& detail) const {
  throw EMiniTbDBError(std::string(kMsgIndexCorrupt) + detail);
}

const PageListEntry& TSecondIndex::Read(int k) const {
  if (k < 0 || k >= Count()) Corrupt();
  return entries_[k];
}

int TSecondIndex::Midpoint(int lo, int hi) const { return (lo + hi + 1) / 2; }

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
  const uint64_t size = SizeOf(*file_);
  const uint64_t n = size / PageListEntry::kSmallSize;
  if (n < 1 || n > static_cast<uint64_t>(page_count_)) Corrupt();
  Bytes bytes(n * PageListEntry::kSmallSize);
  std::error_code ec;
  if (file_->ReadAt(0, bytes, ec) != bytes.size() || ec) Corrupt();
  entries_.clear();
  for (uint64_t k = 0; k < n; ++k) {
    entries_.push_back(PageListEntry::DecodeFrom(std::span(bytes).subspan(k * 8, 8), false));
  }
}

void TIndex2V1::WriteFrom(int k) {
  Bytes bytes((Count() - k) * PageListEntry::kSmallSize);
  for (int i = k; i < Count(); ++i) {
    entries_[i].EncodeTo(std::span(bytes).subspan((i - k) * PageListEntry::kSmallSize, 8), false);
  }
  if (!bytes.empty()) WriteOrFail(*file_, uint64_t(k) * PageListEntry::kSmallSize, bytes);
}

void TIndex2V1::Reset() {
  entries_.assign(1, PageListEntry{2, -1, {}});
  WriteFrom(0);
  TruncateOrFail(*file_, PageListEntry::kSmallSize);
}

void TIndex2V1::Insert(int k, const PageListEntry& e) {
  if (k < 0 || k > Count()) Corrupt();
  entries_.insert(entries_.begin() + k, e);
  WriteFrom(k);
}

void TIndex2V1::Delete(int k) {
  if (k < 0 || k >= Count() || Count() == 1) Corrupt();
  entries_.erase(entries_.begin() + k);
  WriteFrom(k);
  TruncateOrFail(*file_, uint64_t(Count()) * PageListEntry::kSmallSize);
}

void TIndex2V1::Update(int k, const PageListEntry& e) {
  if (k < 0 || k >= Count()) Corrupt();
  entries_[k] = e;
  std::array<std::byte, PageListEntry::kSmallSize> b;
  e.EncodeTo(b, false);
  WriteOrFail(*file_, uint64_t(k) * PageListEntry::kSmallSize, b);
}

// ---- Large variant ----

void TKeyBufSecondIndex::THeader::Set(int block, const PageListEntry& e) {
  if (block >= Blocks()) firsts_.resize(block + 1);
  firsts_[block] = e;
}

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
  entries_.clear();
  header_.Clear();
  const int blocks = (n + kListEntriesPerBlock - 1) / kListEntriesPerBlock;
  Bytes block(kListBlockSize);
  for (int b = 0; b < blocks; ++b) {
    if (file_->ReadAt(uint64_t(b + 1) * kListBlockSize, block, ec) != block.size() || ec) Corrupt(Code(b + 1));
    for (int s = 0; s < kListEntriesPerBlock && Count() < n; ++s) {
      entries_.push_back(PageListEntry::DecodeFrom(std::span(block).subspan(s * 20, 20), true));
    }
    header_.Set(b, entries_[size_t(b) * kListEntriesPerBlock]);
  }
}

void TKeyBufSecondIndex::WriteCount() {
  std::array<std::byte, 4> b;
  StoreI32(b.data(), Count());
  WriteOrFail(*file_, 0, b);
}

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

void TKeyBufSecondIndex::TruncateBlocks() {
  header_.Truncate(BlockCount());
  TruncateOrFail(*file_, uint64_t(BlockCount() + 1) * kListBlockSize);
}

void TKeyBufSecondIndex::Reset() {
  entries_.assign(1, PageListEntry{2, -1, {}});
  Bytes block0(kListBlockSize);
  WriteOrFail(*file_, 0, block0);
  WriteCount();
  WriteBlocksFrom(0);
  TruncateBlocks();
}

int TKeyBufSecondIndex::Midpoint(int lo, int hi) const {
  const int mid = (lo + hi + 1) / 2;
  // Splitting at a block's first entry (kept by THeader) keeps the search within few blocks.
  const int block = (mid + kListEntriesPerBlock / 2) / kListEntriesPerBlock;
  const int k = block * kListEntriesPerBlock;
  if (block < header_.Blocks() && k > lo && k < hi && header_.First(block) == entries_[k]) return k;
  return mid;
}

void TKeyBufSecondIndex::Insert(int k, const PageListEntry& e) {
  if (k < 0 || k > Count()) Corrupt(Code(k));
  entries_.insert(entries_.begin() + k, e);
  WriteBlocksFrom(k);
  WriteCount();
}

void TKeyBufSecondIndex::Delete(int k) {
  if (k < 0 || k >= Count() || Count() == 1) Corrupt(Code(k));
  entries_.erase(entries_.begin() + k);
  WriteBlocksFrom(k);
  WriteCount();
  TruncateBlocks();
}

void TKeyBufSecondIndex::Update(int k, const PageListEntry& e) {
  if (k < 0 || k >= Count()) Corrupt(Code(k));
  if (entries_[k].page != e.page) Corrupt(Code(k, e.page));
  entries_[k] = e;
  std::array<std::byte, PageListEntry::kLargeSize> b;
  e.EncodeTo(b, true);
  const int block = k / kListEntriesPerBlock;
  WriteOrFail(*file_, uint64_t(block + 1) * kListBlockSize + (k % kListEntriesPerBlock) * 20, b);
  if (k % kListEntriesPerBlock == 0) header_.Set(block, e);
}

// ---- TIndex ----

TIndex::TIndex(const TableDef& def, int number, TmtbRecMgr& records)
    : def_(def), number_(number), records_(records), g_(def.geometry),
      page_cache_(kCachedPages), scratch_record_(def.record_size) {}

void TIndex::ForgetPages() {
  for (CachedPage& c : page_cache_) c.page = -1;
}

TIndex::~TIndex() = default;

void TIndex::Corrupt() const { throw EMiniTbDBError(kMsgIndexCorrupt); }

void TIndex::CreateList(std::unique_ptr<File> list_file) {
  if (g_.large) {
    list_ = std::make_unique<TKeyBufSecondIndex>(std::move(list_file), page_count_);
  } else {
    list_ = std::make_unique<TIndex2V1>(std::move(list_file), page_count_);
  }
}

void TIndex::Open(Env& env, const std::string& table_name, bool writable, UndoLog* undo) {
  writable_ = writable;
  pages_ = OpenIndexFile(env, IndexPageFileName(table_name, number_), writable);
  auto list_file = OpenIndexFile(env, IndexListFileName(table_name, number_), writable);
  if (undo) {
    pages_ = undo->Wrap(std::move(pages_));
    list_file = undo->Wrap(std::move(list_file));
  }
  CreateList(std::move(list_file));
  Reload();
}

void TIndex::OpenEmpty(Env& env, const std::string& table_name) {
  writable_ = true;
  std::error_code ec;
  const auto open = [&](const std::string& path) {
    auto f = env.Open(path, FileAccess::kReadWrite, FileShare::kDenyNone, FileCreation::kOpenAlways, ec);
    if (!f) throw EMiniTbDBError(std::string(kMsgIndexCorrupt));
    return f;
  };
  pages_ = open(IndexPageFileName(table_name, number_));
  page_count_ = 0;
  CreateList(open(IndexListFileName(table_name, number_)));
  Reset();
}

void TIndex::Reload() {
  ForgetPages();
  const uint64_t pages = SizeOf(*pages_) / g_.page_size;
  if (pages < 3 || pages > 0x7fffffff) Corrupt();
  page_count_ = static_cast<int32_t>(pages);
  list_->Reload(page_count_);
  LoadPages();
  pos_ = {};
  free_.clear();
  if (!writable_) return;
  try {
    LoadFreePages();
  } catch (const EMTBError&) {
    free_.clear();  // the open checks rebuild the list from the pages
  }
}

void TIndex::RunOpenChecks() {
  try {
    CheckAndCompact();
  } catch (const EMTBError&) {
    // The index stays usable without the repair.
  }
}

// Every listed page is a data page of its own, and its first entry is the one listed. The file
// is read in long runs: every page's count is needed, and the decoded pages are kept.
void TIndex::LoadPages() {
  const std::vector<PageListEntry>& entries = list_->entries();
  std::vector<int> entry_of_page(page_count_, -1);
  for (size_t k = 0; k < entries.size(); ++k) {
    const int32_t page = entries[k].page;
    if (page < 2 || page >= page_count_ || entry_of_page[page] != -1) Corrupt();
    entry_of_page[page] = static_cast<int>(k);
  }
  counts_.assign(entries.size(), 0);
  constexpr uint64_t kRunBytes = 1 << 20;
  const int32_t run_pages = static_cast<int32_t>(std::max<uint64_t>(1, kRunBytes / g_.page_size));
  Bytes run;
  for (int32_t first = 2; first < page_count_; first += run_pages) {
    const int32_t n = std::min(run_pages, page_count_ - first);
    run.resize(size_t(n) * g_.page_size);
    std::error_code ec;
    if (pages_->ReadAt(uint64_t(first) * g_.page_size, run, ec) != run.size() || ec) Corrupt();
    for (int32_t i = 0; i < n; ++i) {
      const int k = entry_of_page[first + i];
      if (k < 0) continue;
      CachedPage& c = page_cache_[static_cast<size_t>(first + i) % kCachedPages];
      c.page = -1;
      if (!IndexPage::DecodeFrom(std::span(run).subspan(size_t(i) * g_.page_size, g_.page_size), g_, &c.content)) {
        Corrupt();
      }
      const IndexPage& p = c.content;
      if (p.count == 0 ? (entries.size() > 1 || entries[k].first_record != -1)
                       : entries[k].first_record != p.records[0]) {
        Corrupt();
      }
      counts_[k] = p.count;
      c.page = first + i;
    }
  }
  RecountTotal();
}

void TIndex::Close() {
  if (!pages_) return;
  if (writable_) WriteFreeChain();
  Release();
}

void TIndex::Release() {
  pages_.reset();
  list_.reset();
}

void TIndex::RecountTotal() {
  ordinal_entry_ = -1;
  total_ = 0;
  for (int32_t c : counts_) total_ += c;
}

const IndexPage& TIndex::ReadPage(int32_t page) {
  if (page < 0 || page >= page_count_) Corrupt();
  CachedPage& c = page_cache_[static_cast<size_t>(page) % kCachedPages];
  if (c.page == page) return c.content;
  c.page = -1;
  Bytes bytes(g_.page_size);
  std::error_code ec;
  if (pages_->ReadAt(uint64_t(page) * g_.page_size, bytes, ec) != bytes.size() || ec) Corrupt();
  if (!IndexPage::DecodeFrom(bytes, g_, &c.content)) Corrupt();
  c.page = page;
  return c.content;
}

void TIndex::WritePageBytes(int32_t page, std::span<const std::byte> bytes) {
  CachedPage& c = page_cache_[static_cast<size_t>(page) % kCachedPages];
  if (c.page == page) c.page = -1;
  WriteOrFail(*pages_, uint64_t(page) * g_.page_size, bytes);
}

void TIndex::WritePage(int32_t page, const IndexPage& p) {
  Bytes bytes(g_.page_size);
  p.EncodeTo(bytes, g_);
  WritePageBytes(page, bytes);
  CachedPage& c = page_cache_[static_cast<size_t>(page) % kCachedPages];
  c.content = p;
  c.page = page;
}

void TIndex::WriteFreePage(int32_t page, int32_t next) {
  Bytes bytes(g_.page_size);
  IndexPage::EncodeFree(bytes, g_, next);
  WritePageBytes(page, bytes);
}

void TIndex::WriteFreeHeader() {
  Bytes bytes(g_.page_size);
  StoreI32(&bytes[FreePageHeader::kCount], static_cast<int32_t>(free_.size()));
  StoreI32(&bytes[FreePageHeader::kFirstFree], free_.empty() ? -1 : free_.front());
  WritePageBytes(0, bytes);
}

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

void TIndex::FreePage(int32_t page) {
  if (std::find(free_.begin(), free_.end(), page) != free_.end()) Corrupt();
  WriteFreePage(page, free_.empty() ? -1 : free_.front());
  free_.insert(free_.begin(), page);
  WriteFreeHeader();
}

void TIndex::LoadFreePages() {
  free_.clear();
  std::array<std::byte, 8> head;
  std::error_code ec;
  if (pages_->ReadAt(0, head, ec) != head.size() || ec) Corrupt();
  const int32_t count = LoadI32(&head[FreePageHeader::kCount]);
  int32_t page = LoadI32(&head[FreePageHeader::kFirstFree]);
  if (count <= 0 || page < 2 || page >= page_count_) return;
  free_.push_back(page);
  for (int32_t i = 1; i < count; ++i) {
    if (pages_->ReadAt(uint64_t(page) * g_.page_size, head, ec) != head.size() || ec) Corrupt();
    if (LoadI32(&head[IndexPage::kCount]) != 0) break;
    const int32_t next = LoadI32(&head[IndexPage::kNextFree]);
    if (next < 2 || next >= page_count_ || std::find(free_.begin(), free_.end(), next) != free_.end()) break;
    free_.push_back(next);
    page = next;
  }
}

std::vector<int32_t> TIndex::ScanFreePages() {
  std::vector<bool> listed(page_count_, false);
  for (const PageListEntry& e : list_->entries()) listed[e.page] = true;
  std::vector<int32_t> free;
  std::array<std::byte, 4> count;
  std::error_code ec;
  for (int32_t page = 2; page < page_count_; ++page) {
    if (listed[page]) continue;
    if (pages_->ReadAt(uint64_t(page) * g_.page_size, count, ec) != count.size() || ec) Corrupt();
    if (LoadI32(count.data()) == 0) free.push_back(page);
  }
  return free;
}

void TIndex::WriteFreeChain() {
  if (!writable_ || !pages_) return;
  std::sort(free_.begin(), free_.end());
  WriteFreeHeader();
  for (size_t i = 0; i < free_.size(); ++i) {
    WriteFreePage(free_[i], i + 1 < free_.size() ? free_[i + 1] : -1);
  }
}

void TIndex::CheckAndCompact() {
  const auto consistent = [&] {
    return page_count_ - static_cast<int32_t>(free_.size()) == list_->Count() + 2;
  };
  if (!consistent()) {
    free_ = ScanFreePages();
    WriteFreeChain();
  }
  if (free_.size() < 6) return;
  free_ = ScanFreePages();
  if (free_.size() <= 4 || !consistent()) return;
  const int32_t n = page_count_ - static_cast<int32_t>(free_.size()) + 4;
  std::vector<int32_t> high;  // used pages at n or above, ascending
  for (const PageListEntry& e : list_->entries()) {
    if (e.page >= n) high.push_back(e.page);
  }
  std::sort(high.begin(), high.end());
  std::map<int32_t, int32_t> moves;
  Bytes bytes(g_.page_size);
  std::error_code ec;
  for (size_t k = 0; k < high.size(); ++k) {
    if (pages_->ReadAt(uint64_t(high[k]) * g_.page_size, bytes, ec) != bytes.size() || ec) Corrupt();
    WritePageBytes(free_[k], bytes);
    moves[high[k]] = free_[k];
  }
  list_->Renumber(moves);
  std::vector<int32_t> rest;
  for (size_t k = high.size(); k < free_.size(); ++k) {
    if (free_[k] < n) rest.push_back(free_[k]);
  }
  free_ = rest;
  TruncateOrFail(*pages_, uint64_t(n) * g_.page_size);
  page_count_ = n;
  ForgetPages();
  WriteFreeChain();
}

int TIndex::ComparePrefixed(std::span<const std::byte> key, int32_t record, const KeyPrefix* prefix) {
  if (prefix) {
    const int c = ComparePrefix(def_, number_, key, *prefix);
    if (c != 0) return c;
  }
  records_.Read(record, scratch_record_);
  return CompareKey(def_, number_, key, scratch_record_);
}

bool TIndex::Search(std::span<const std::byte> key, int32_t* record) {
  try {
    const std::vector<PageListEntry>& list = list_->entries();
    int e = 0;
    if (list.size() > 1 && list[0].first_record != -1) {
      int lo = 0, hi = static_cast<int>(list.size()) - 1;
      while (lo < hi) {
        const int mid = list_->Midpoint(lo, hi);
        const int c = ComparePrefixed(key, list[mid].first_record, g_.large ? &list[mid].prefix : nullptr);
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
    // Comparisons read records, never pages, so the cached page stays valid.
    const IndexPage& page = ReadPage(list[e].page);
    int lo = 1, hi = page.count;
    bool found = false;
    while (lo <= hi) {
      const int mid = (lo + hi) / 2;
      const int c = ComparePrefixed(key, page.records[mid - 1], g_.large ? &page.prefixes[mid - 1] : nullptr);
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
    pos_ = {e, lo};
    *record = lo <= page.count ? page.records[lo - 1] : -1;
    return found;
  } catch (const std::exception&) {
    throw EMiniTbDBError(kMsgSearchFailed);
  }
}

int32_t TIndex::FirstRecord() {
  const IndexPage& p = ReadPage(list_->Read(0).page);
  return p.count > 0 ? p.records.front() : -1;
}

int32_t TIndex::LastRecord() {
  const IndexPage& p = ReadPage(list_->Read(list_->Count() - 1).page);
  return p.count > 0 ? p.records.back() : -1;
}

int32_t TIndex::RecordAt(const IndexPos& pos) {
  const IndexPage& p = ReadPage(list_->Read(pos.entry).page);
  return pos.place >= 1 && pos.place <= p.count ? p.records[pos.place - 1] : -1;
}

bool TIndex::StepForward() {
  if (pos_.place < counts_[pos_.entry]) {
    ++pos_.place;
  } else if (pos_.entry + 1 < list_->Count()) {
    pos_ = {pos_.entry + 1, 1};
  } else {
    return false;
  }
  return true;
}

int32_t TIndex::PeekForward() {
  if (pos_.place < counts_[pos_.entry]) return RecordAt({pos_.entry, pos_.place + 1});
  if (pos_.entry + 1 < list_->Count()) return RecordAt({pos_.entry + 1, 1});
  return -1;
}

bool TIndex::StepBack() {
  if (pos_.place > 1) {
    --pos_.place;
  } else if (pos_.entry > 0) {
    --pos_.entry;
    pos_.place = counts_[pos_.entry];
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

int TIndex::Ordinal() const {
  const int end = std::clamp(pos_.entry, 0, static_cast<int>(counts_.size()));
  if (ordinal_entry_ < 0 || ordinal_entry_ > static_cast<int>(counts_.size())) {
    ordinal_entry_ = 0;
    ordinal_base_ = 0;
  }
  while (ordinal_entry_ < end) ordinal_base_ += counts_[ordinal_entry_++];
  while (ordinal_entry_ > end) ordinal_base_ -= counts_[--ordinal_entry_];
  return ordinal_base_ + pos_.place;
}

void TIndex::Insert(int32_t record, const KeyPrefix& prefix) {
  ordinal_entry_ = -1;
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
      if (p > keep) pos_ = {e + 1, p - keep};
    }
    WritePage(page_no, page);
    counts_[e] = page.count;
    ++total_;
  } catch (const EMTBError&) {
    throw EMiniTbDBError(kMsgIndexCorrupt);
  }
}

void TIndex::DeleteAtPos() {
  ordinal_entry_ = -1;
  try {
    const int e = pos_.entry, p = pos_.place;
    const PageListEntry entry = list_->Read(e);
    IndexPage page = ReadPage(entry.page);
    if (p < 1 || p > page.count) Corrupt();
    page.records.erase(page.records.begin() + (p - 1));
    if (g_.large) page.prefixes.erase(page.prefixes.begin() + (p - 1));
    --page.count;
    --total_;
    if (page.count > 0 || list_->Count() == 1) {
      WritePage(entry.page, page);
      if (p == 1) {
        list_->Update(e, {entry.page, page.count > 0 ? page.records.front() : -1,
                          page.count > 0 && g_.large ? page.prefixes.front() : KeyPrefix{}});
      }
      counts_[e] = page.count;
      if (pos_.place > page.count && page.count > 0 && e + 1 < list_->Count()) pos_ = {e + 1, 1};
      return;
    }
    list_->Delete(e);
    counts_.erase(counts_.begin() + e);
    FreePage(entry.page);
    pos_ = {std::min(e, list_->Count() - 1), 1};
  } catch (const EMTBError&) {
    throw EMiniTbDBError(kMsgIndexCorrupt);
  }
}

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
  IndexPage::EncodeFree(bytes, g_, -1);
  WritePageBytes(0, bytes);
  // Page 1 of index 0 keeps the table state; the engine rewrites it.
  if (number_ != 0) WritePageBytes(1, bytes);
  WritePageBytes(2, bytes);
  TruncateOrFail(*pages_, 3 * g_.page_size);
  page_count_ = 3;
  list_->Reset();
  free_.clear();
  counts_.assign(1, 0);
  ordinal_entry_ = -1;
  total_ = 0;
  pos_ = {};
  ForgetPages();
}

TableState TIndex::ReadState() {
  std::array<std::byte, TableState::kSize> b;
  std::error_code ec;
  if (pages_->ReadAt(g_.page_size, b, ec) != b.size() || ec) Corrupt();
  return TableState::DecodeFrom(b);
}

void TIndex::WriteState(const TableState& s) {
  // The rest of page 1 stays as the table was created: zeros.
  std::array<std::byte, TableState::kSize> bytes;
  s.EncodeTo(bytes);
  WriteOrFail(*pages_, g_.page_size, bytes);
}

// ---- TMiniTableIndex ----

TMiniTableIndex::TMiniTableIndex(const TableDef& def, TmtbRecMgr& records)
    : def_(def), records_(records) {}

void TMiniTableIndex::Open(Env& env, const std::string& table_name, bool writable, UndoLog* undo) {
  for (int j = 0; j < static_cast<int>(def_.indexes.size()); ++j) {
    indexes_.push_back(std::make_unique<TIndex>(def_, j, records_));
    indexes_.back()->Open(env, table_name, writable, undo);
  }
}

void TMiniTableIndex::RunOpenChecks() {
  for (auto& x : indexes_) x->RunOpenChecks();
}

void TMiniTableIndex::Reload() {
  for (auto& x : indexes_) x->Reload();
}

void TMiniTableIndex::WriteFreeChains() {
  for (auto& x : indexes_) x->WriteFreeChain();
}

void TMiniTableIndex::Release() {
  indexes_.clear();
}

void TMiniTableIndex::Close() {
  for (auto& x : indexes_) x->Close();
  indexes_.clear();
}

void TMiniTableIndex::ResetAll() {
  for (auto& x : indexes_) x->Reset();
}

}  // namespace hv::minitable
