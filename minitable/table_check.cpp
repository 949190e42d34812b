/*
 * Checks a table's files against each other and returns the faults found as text lines, an empty
 * list when none, instead of throwing. Checker reads the definition, then loads the whole record
 * file into memory and checks each live record's status bytes, dates and AutoInc values; that load
 * must come first, since every later check looks records up in records_. For each index it reads
 * the page file and page list, checks the table state and free record chain through index 0, walks
 * the listed pages for every live record once in key order, and follows the free page chain. With
 * a BLOB file it then accounts for each block as free or owned by one value.
 */
#include "minitable/table_check.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <set>

#include "minitable/errors.h"
#include "minitable/format.h"
#include "minitable/key.h"
#include "minitable/record.h"
#include "minitable/table_creator.h"
#include "minitable/table_def.h"
#include "minitable/table_repair.h"
#include "platform/byte_order.h"

namespace hv::minitable {
namespace {

// Faults found beyond this many in one area add nothing for the reader.
constexpr size_t kMaxFaultsPerArea = 20;

class Checker {
 public:
  Checker(const std::string& table, Env& env) : table_(table), env_(env) {}

  // A definition that cannot be opened or read gives one line at once, and a record file that
  // cannot be loaded ends the check with what was found so far.
  std::vector<std::string> Run() {
    std::error_code ec;
    auto def_file = env_.Open(table_, FileAccess::kRead, FileShare::kDenyWrite, FileCreation::kOpenExisting, ec);
    if (!def_file) return {table_ + ": cannot be opened: " + ec.message()};
    try {
      def_ = ReadTableDef(*def_file);
    } catch (const std::exception& e) {
      return {"definition file: " + std::string(e.what())};
    }
    if (!LoadRecords()) return faults_;
    for (int j = 0; j < static_cast<int>(def_.indexes.size()); ++j) CheckIndex(j);
    if (def_.indexes.empty()) Fault("definition file: the table has no index");
    if (def_.has_blob_file) CheckBlobs();
    return faults_;
  }

 private:
  void Fault(const std::string& line) { faults_.push_back(line); }

  // A failure adds a fault, returns empty and leaves *ok false, so callers test ok rather than
  // emptiness; an empty file reads with ok true. Files above 2 GiB are refused.
  Bytes ReadAll(const std::string& path, bool* ok) {
    std::error_code ec;
    auto f = env_.Open(path, FileAccess::kRead, FileShare::kDenyNone, FileCreation::kOpenExisting, ec);
    *ok = false;
    if (!f) {
      Fault(path + ": cannot be opened: " + ec.message());
      return {};
    }
    const uint64_t size = f->Size(ec);
    if (ec || size > (uint64_t{1} << 31)) {
      Fault(path + ": cannot be read");
      return {};
    }
    Bytes bytes(size);
    if (f->ReadAt(0, bytes, ec) != size || ec) {
      Fault(path + ": cannot be read");
      return {};
    }
    *ok = true;
    return bytes;
  }

  std::span<const std::byte> Record(int32_t n) const {
    // No range check: callers pass only numbers that Live or an explicit bound has checked.
    return std::span<const std::byte>(records_).subspan(size_t(n) * def_.record_size, def_.record_size);
  }
  // Numbers outside the file count as not live, so a stray index entry is reported rather than
  // read.
  bool Live(int32_t n) const { return n >= 0 && n < slots_ && !FreeRecord::IsFree(Record(n)); }

  bool LoadRecords() {
    bool ok;
    records_ = ReadAll(RecordFileName(table_), &ok);
    if (!ok) return false;
    // A trailing partial record is reported and the whole slots are still checked.
    if (records_.size() % def_.record_size != 0) Fault("record file: size is not a multiple of the record size");
    slots_ = static_cast<int32_t>(records_.size() / def_.record_size);
    int32_t free = 0;
    for (int32_t n = 0; n < slots_; ++n) {
      if (!Live(n)) {
        ++free;
        continue;
      }
      for (const FieldDesc& f : def_.fields) {
        // Only null and value are valid in stored records; kStatusHigh belongs to search keys.
        if (FieldStatus(Record(n), f) > kStatusValue) {
          Fault("record " + std::to_string(n) + ": field " + f.name + " has an invalid status byte");
          continue;
        }
        CivilDateTime t;
        if (f.type == 'D' && f.size >= 8 && FieldStatus(Record(n), f) == kStatusValue &&
            !DecodeDateTime(GetDouble(Record(n), f), &t)) {
          Fault("record " + std::to_string(n) + ": field " + f.name + " holds a date-time outside the years 1 to 9999");
        }
        if (f.type == 'A' && FieldStatus(Record(n), f) == kStatusValue) {
          // max_autoinc_ starts at INT64_MIN, so with no AutoInc value stored any next value
          // passes.
          max_autoinc_ = std::max<int64_t>(max_autoinc_, GetInt(Record(n), f));
        }
      }
    }
    live_ = slots_ - free;
    return true;
  }

  void CheckTableState(const TableState& state) {
    // The next value must exceed every stored one: a highest value of 41 needs 42 or more.
    if (def_.autoinc_field >= 0 && state.next_autoinc <= max_autoinc_) {
      Fault("table state: the next AutoInc value " + std::to_string(state.next_autoinc) +
            " is not above the highest one in use, " + std::to_string(max_autoinc_));
    }
    // That marker means the free chain may be half changed, so it is not walked.
    if (state.free_count == kChangeUnderwayFreeCount) {
      Fault("table state: a change was interrupted (the table was not closed after it)");
      return;
    }
    CheckFreeRecordChain(state);
  }

  void CheckFreeRecordChain(const TableState& state) {
    std::set<int32_t> seen;
    int32_t link = state.first_free;
    // Exactly free_count links are followed from first_free; each must be in range, free and not
    // seen before, which also stops a cycle, and the first bad link ends the walk.
    for (int32_t i = 0; i < state.free_count; ++i) {
      if (link < 0 || link >= slots_) {
        Fault("free record chain: link " + std::to_string(link) + " is out of range");
        return;
      }
      if (Live(link)) {
        Fault("free record chain: record " + std::to_string(link) + " is not free");
        return;
      }
      if (!seen.insert(link).second) {
        Fault("free record chain: record " + std::to_string(link) + " is linked twice");
        return;
      }
      link = FreeRecord::NextOf(Record(link));
    }
    // The chain must cover every free slot: 100 slots with 95 live need 5 links.
    if (static_cast<int32_t>(seen.size()) != slots_ - live_) {
      Fault("free record chain: holds " + std::to_string(seen.size()) + " records, the file has " +
            std::to_string(slots_ - live_) + " free slots");
    }
  }

  void CheckIndex(int j) {
    const IndexDesc& x = def_.indexes[j];
    const IndexGeometry& g = def_.geometry;
    const std::string where = "index " + x.name + ": ";
    bool ok_pages, ok_list;
    const Bytes pages = ReadAll(IndexPageFileName(table_, j), &ok_pages);
    const Bytes list = ReadAll(IndexListFileName(table_, j), &ok_list);
    if (!ok_pages || !ok_list) return;
    const int32_t page_count = static_cast<int32_t>(pages.size() / g.page_size);
    if (pages.size() % g.page_size != 0) Fault(where + "page file size is not a multiple of the page size");
    // Pages 0 and 1 never hold entries (listed and free pages must be 2 or more), so a usable file
    // needs at least one more page.
    if (page_count < 3) {
      Fault(where + "page file is too short");
      return;
    }
    if (j == 0) {
      // The table state is kept only in page 1 of index 0's page file.
      CheckTableState(TableState::DecodeFrom(std::span<const std::byte, TableState::kSize>(&pages[g.page_size], TableState::kSize)));
    }
    // The page list.
    std::vector<PageListEntry> entries;
    if (g.large) {
      const int32_t n = list.size() >= 4 ? LoadI32(list.data()) : 0;
      const uint64_t blocks = (uint64_t(std::max(n, 0)) + kListEntriesPerBlock - 1) / kListEntriesPerBlock;
      if (n < 1 || list.size() < (blocks + 1) * kListBlockSize) {
        Fault(where + "page list holds " + std::to_string(n) + " entries in " + std::to_string(list.size()) + " bytes");
        return;
      }
      if (list.size() != (blocks + 1) * kListBlockSize) Fault(where + "page list file has blocks beyond its entries");
      for (int32_t k = 0; k < n; ++k) {
        // The first 4 bytes give the entry count, and entries follow in blocks after a header
        // block, so entry kListEntriesPerBlock + 1 sits in block 2, 20 bytes in.
        const size_t at = kListBlockSize * (k / kListEntriesPerBlock + 1) + 20 * (k % kListEntriesPerBlock);
        entries.push_back(PageListEntry::DecodeFrom(std::span(list).subspan(at, 20), true));
      }
    } else {
      // Small lists are bare 8-byte entries; a trailing fragment is reported and skipped.
      if (list.size() % 8 != 0 || list.empty()) Fault(where + "page list file size is not a multiple of 8");
      for (size_t at = 0; at + 8 <= list.size(); at += 8) {
        entries.push_back(PageListEntry::DecodeFrom(std::span(list).subspan(at, 8), false));
      }
      if (entries.empty()) return;
    }
    // The pages in list order.
    std::vector<bool> used(page_count, false);
    std::vector<int32_t> order;
    std::vector<KeyPrefix> prefixes;
    size_t area_faults = 0;
    for (size_t k = 0; k < entries.size(); ++k) {
      const PageListEntry& e = entries[k];
      const std::string entry = where + "page list entry " + std::to_string(k) + ": ";
      // A bad or repeated page ends this index's check, since the later steps rely on the listed
      // order.
      if (e.page < 2 || e.page >= page_count || used[e.page]) {
        Fault(entry + "page " + std::to_string(e.page) + " is out of range or listed twice");
        return;
      }
      used[e.page] = true;
      IndexPage p;
      if (!IndexPage::DecodeFrom(std::span(pages).subspan(size_t(e.page) * g.page_size, g.page_size), g, &p)) {
        Fault(entry + "page " + std::to_string(e.page) + " has an invalid count");
        return;
      }
      // An empty page is allowed only as the sole page of an empty index.
      if (p.count == 0 && entries.size() > 1) Fault(entry + "page " + std::to_string(e.page) + " is empty");
      const int32_t first = p.count > 0 ? p.records[0] : -1;
      if (e.first_record != first && ++area_faults <= kMaxFaultsPerArea) {
        Fault(entry + "first record " + std::to_string(e.first_record) + " but the page starts with " + std::to_string(first));
      }
      if (g.large && p.count > 0 && e.prefix != p.prefixes[0] && ++area_faults <= kMaxFaultsPerArea) {
        Fault(entry + "key prefix differs from the page's first prefix");
      }
      // Pages laid end to end in list order give the index's full record order, with prefixes
      // gathered in the same order so that position i is read back for both below.
      order.insert(order.end(), p.records.begin(), p.records.end());
      if (g.large) prefixes.insert(prefixes.end(), p.prefixes.begin(), p.prefixes.end());
    }
    // Each live record once, in key order.
    std::vector<int> listed(slots_, 0);
    area_faults = 0;
    for (size_t i = 0; i < order.size(); ++i) {
      const int32_t n = order[i];
      if (!Live(n)) {
        if (++area_faults <= kMaxFaultsPerArea) Fault(where + "record " + std::to_string(n) + " is not a live record");
        continue;
      }
      // A record listed three times still gives one line, since only the second listing is
      // reported.
      if (++listed[n] == 2 && ++area_faults <= kMaxFaultsPerArea) Fault(where + "record " + std::to_string(n) + " is listed twice");
      // A comparison can throw on a malformed value; it is caught per record so the scan goes on.
      try {
        if (g.large && ComparePrefix(def_, j, Record(n), prefixes[i]) != 0 && ++area_faults <= kMaxFaultsPerArea) {
          Fault(where + "key prefix of record " + std::to_string(n) + " does not match the record");
        }
        // Keys must strictly increase, so two records with equal keys are reported too.
        if (i > 0 && Live(order[i - 1]) && CompareKey(def_, j, Record(order[i - 1]), Record(n)) >= 0 &&
            ++area_faults <= kMaxFaultsPerArea) {
          Fault(where + "records " + std::to_string(order[i - 1]) + " and " + std::to_string(n) + " are out of key order");
        }
      } catch (const std::exception& e) {
        if (++area_faults <= kMaxFaultsPerArea) Fault(where + "record " + std::to_string(n) + ": " + e.what());
      }
    }
    for (int32_t n = 0; n < slots_; ++n) {
      if (Live(n) && listed[n] == 0 && ++area_faults <= kMaxFaultsPerArea) {
        Fault(where + "live record " + std::to_string(n) + " is missing");
      }
    }
    // The free page chain.
    const int32_t free_count = LoadI32(&pages[FreePageHeader::kCount]);
    int32_t page = LoadI32(&pages[FreePageHeader::kFirstFree]);
    int32_t chain = 0;
    for (; chain < free_count && page != -1; ++chain) {
      if (page < 2 || page >= page_count || used[page]) {
        Fault(where + "free page chain reaches page " + std::to_string(page) + ", which is out of range or in use");
        return;
      }
      used[page] = true;
      const std::byte* p = &pages[size_t(page) * g.page_size];
      if (LoadI32(p + IndexPage::kCount) != 0) {
        Fault(where + "free page " + std::to_string(page) + " has entries");
        return;
      }
      page = LoadI32(p + IndexPage::kNextFree);
    }
    if (chain != free_count) Fault(where + "free page chain is shorter than its count");
    // Every page must be a header, listed or free: 10 pages with 5 listed and 2 free leave 1
    // unaccounted.
    if (page_count != 2 + static_cast<int32_t>(entries.size()) + chain) {
      Fault(where + std::to_string(page_count - 2 - static_cast<int32_t>(entries.size()) - chain) +
            " pages are neither listed nor free");
    }
  }

  void CheckBlobs() {
    bool ok;
    const Bytes blob = ReadAll(BlobFileName(table_), &ok);
    if (!ok) return;
    if (blob.size() < 8) {
      Fault("BLOB file: too short");
      return;
    }
    const int32_t b = LoadI32(&blob[BlobFileHeader::kBlockSize]);
    // A block must be larger than its header to hold data and must fit in the file; block 0 is the
    // file header.
    if (b <= static_cast<int32_t>(BlobBlockHeader::kSize) || blob.size() < size_t(b)) {
      Fault("BLOB file: invalid block size " + std::to_string(b));
      return;
    }
    if (blob.size() % b != 0) Fault("BLOB file: size is not a multiple of the block size");
    const int32_t blocks = static_cast<int32_t>(blob.size() / b);
    auto header = [&](int32_t offset) {
      return BlobBlockHeader::DecodeFrom(std::span<const std::byte, BlobBlockHeader::kSize>(&blob[offset], BlobBlockHeader::kSize));
    };
    // With b 512 and 4 blocks, offsets 512, 1024 and 1536 are valid and 2048 is not.
    auto valid = [&](int32_t offset) { return offset >= b && offset % b == 0 && offset / b < blocks; };
    std::vector<char> state(blocks, 0);  // 0 unaccounted, 1 free, 2 used
    size_t faults = 0;
    int32_t offset = LoadI32(&blob[BlobFileHeader::kFirstFree]), previous = 0, chain = 0;
    while (offset != -1) {
      // Free offsets must strictly ascend, which also stops a cycle; previous starts at 0.
      if (!valid(offset) || state[offset / b] != 0 || offset <= previous) {
        Fault("BLOB file: free chain reaches " + std::to_string(offset) + ", out of range or out of order");
        break;
      }
      const BlobBlockHeader h = header(offset);
      if (!h.IsFree()) {
        Fault("BLOB file: block " + std::to_string(offset) + " on the free chain is in use");
        break;
      }
      state[offset / b] = 1;
      ++chain;
      previous = offset;
      // Free blocks link through their total field.
      offset = h.total;
    }
    if (chain > 10) Fault("BLOB file: " + std::to_string(chain) + " free blocks on the chain (at most 10 open)");
    for (int32_t n = 0; n < slots_; ++n) {
      if (!Live(n)) continue;
      for (const FieldDesc& f : def_.fields) {
        if (!f.IsBlob() || FieldStatus(Record(n), f) != kStatusValue) continue;
        const std::string what = "record " + std::to_string(n) + " field " + f.name + ": ";
        // The field holds the offset of the value's first block, and -1 in a block's next ends the
        // chain.
        int32_t at = GetInt(Record(n), f), prev = -1;
        int64_t length = 0;
        int32_t total = -1;
        while (at != -1) {
          if (!valid(at) || state[at / b] != 0) {
            if (++faults <= kMaxFaultsPerArea) Fault(what + "BLOB chain reaches " + std::to_string(at) + ", out of range or already used");
            break;
          }
          state[at / b] = 2;
          const BlobBlockHeader h = header(at);
          const bool first = prev == -1;
          if (first) total = h.total;
          const int32_t chunk = b - static_cast<int32_t>(BlobBlockHeader::kSize);
          // The first block names record n as owner and later ones -1; each points back to the one
          // before, carries the field number and the first block's total, and only the last may be
          // part-filled.
          if ((first ? h.owner != n : h.owner != -1) || h.prev != prev || h.field != f.number || h.total != total ||
              h.used < 0 || h.used > chunk || (h.next != -1 && h.used != chunk)) {
            if (++faults <= kMaxFaultsPerArea) Fault(what + "block " + std::to_string(at) + " has a wrong header");
            break;
          }
          length += h.used;
          prev = at;
          at = h.next;
        }
        // Length is checked only when the chain ended at -1, not after a broken link.
        if (at == -1 && length != total && ++faults <= kMaxFaultsPerArea) {
          Fault(what + "BLOB holds " + std::to_string(length) + " bytes of " + std::to_string(total));
        }
      }
    }
    // Block 0 is the file header, so counting starts at 1.
    for (int32_t k = 1; k < blocks; ++k) {
      if (state[k] == 0 && ++faults <= kMaxFaultsPerArea) {
        Fault("BLOB file: block " + std::to_string(k * b) + " is neither free nor part of a value");
      }
    }
  }

  std::string table_;
  Env& env_;
  TableDef def_;
  Bytes records_;
  int32_t slots_ = 0;
  int32_t live_ = 0;
  int64_t max_autoinc_ = INT64_MIN;
  std::vector<std::string> faults_;
};

}  // namespace

std::vector<std::string> CheckTable(const std::string& table_name, Env& env) {
  return Checker(table_name, env).Run();
}

}  // namespace hv::minitable
