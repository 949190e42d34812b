// Repair of a table from its records: everything that can be derived from them is derived again.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "container/file/vault_file_manage.h"
#include "database/vault_data_manager.h"
#include "database/vault_exception.h"
#include "platform/byte_order.h"

namespace hv::vault {

// Returns one line of text for each fault found and mended; an empty list means nothing was
// changed apart from the rebuilt indexes and the rewritten files. Every index is rebuilt from the
// records, the change counter is raised once, and the table state and index file are written
// together.
std::vector<std::string> TVaultDataManager::Repair() {
  std::lock_guard guard(lock_);
  if (!open_ || read_only_) throw EVaultError("TVaultDataManager.Repair - the table is not open for writing.");
  std::vector<std::string> mended;
  if (blob_headers_unreadable_) {
    mended.push_back("BLOB headers cannot be read (" + last_open_error_ +
                     "): every BLOB value is lost and its field set empty");
  }
  if (schema_.HasBlobs() && !blob_headers_unreadable_ && blob_records_in_file_ != header_.record_count) {
    mended.push_back("BLOB file counted " + std::to_string(blob_records_in_file_) + " BLOB records for " +
                     std::to_string(header_.record_count) + " records: set to the records");
  }
  for (int32_t n = 0; n < header_.record_count; ++n) {
    try {
      // Called only to learn whether the record can be read; an unreadable one is reported here
      // and skipped by the BLOB pass.
      Record(n);
    } catch (const std::exception& e) {
      mended.push_back("record " + std::to_string(n) + ": cannot be read (" + e.what() + "); left as it is");
    }
  }
  if (schema_.HasBlobs()) {
    const int64_t total = blobs_.TotalBlocks();
    // One flag per BLOB block. In record-then-field order, the first value to hold a block keeps
    // it, and a later value touching it is dropped.
    std::vector<bool> owned(static_cast<size_t>(std::max<int64_t>(total, 0)), false);
    std::string value;
    for (int32_t n = 0; n < header_.record_count; ++n) {
      std::vector<std::byte> rec;
      try {
        rec = CopyRecord(n);
      } catch (const std::exception&) {
        continue;
      }
      bool record_changed = false;
      for (int f = 0; f < schema_.FieldCount(); ++f) {
        const FieldInfo& field = schema_.Fields()[size_t(f)];
        if (field.blob_index < 0) continue;
        BlobHeader& h = blobs_.Header(n, field.blob_index);
        const std::string who = "record " + std::to_string(n) + " field " + field.name;
        std::string fault;
        for (const BlobPart& p : h.parts) {
          // Bounds are checked before owned is indexed. With 100 blocks, a part from block 98 of 3
          // blocks ends at 101 and is a fault.
          if (p.first_block < 0 || p.block_count < 0 || int64_t{p.first_block} + p.block_count > total) {
            fault = "its blocks lie outside the data file";
            break;
          }
          for (int64_t b = p.first_block; b < int64_t{p.first_block} + p.block_count; ++b) {
            if (owned[size_t(b)]) fault = "its blocks belong to another value";
          }
        }
        if (fault.empty() && !h.parts.empty()) {
          try {
            ReadBLOBInto(f, n, value);
          } catch (const std::exception& e) {
            fault = e.what();
          }
        }
        if (!fault.empty()) {
          mended.push_back(who + ": BLOB value cannot be read (" + fault + "): dropped, the field set empty");
          // An empty header claims no blocks, so the dropped value's blocks end up in the free
          // list.
          h = BlobHeader{};
        }
        for (const BlobPart& p : h.parts) {
          for (int64_t b = p.first_block; b < int64_t{p.first_block} + p.block_count; ++b) owned[size_t(b)] = true;
        }
        const bool empty = h.parts.empty();
        // The null flag must agree with whether the header has parts. After a drop the drop
        // message already tells of it, so no second message is added.
        if (schema_.IsNull(rec.data(), f) != empty) {
          if (fault.empty()) {
            mended.push_back(who + (empty ? ": marked as holding a value without one: set empty"
                                          : ": holds a value marked empty: marked as holding it"));
          }
          schema_.SetNull(rec.data(), f, empty);
          record_changed = true;
        }
      }
      // -1: the lists are kept up, but no index place is wanted.
      if (record_changed) UpdateRecord(n, rec, -1);
    }
    // The free list becomes exactly the blocks that no value holds.
    std::vector<BlobPart> free_parts;
    // Unowned blocks are merged into runs: owned [T,F,F,T,F] gives parts (1,2) and (4,1).
    for (int64_t b = 0; b < total; ++b) {
      if (owned[size_t(b)]) continue;
      if (!free_parts.empty() && int64_t{free_parts.back().first_block} + free_parts.back().block_count == b) {
        ++free_parts.back().block_count;
      } else {
        free_parts.push_back(BlobPart{static_cast<int32_t>(b), 1});
      }
    }
    // Compared as sorted block sets, so the same free blocks listed in another split or order are
    // not reported.
    auto blocks_of = [](const std::vector<BlobPart>& parts) {
      std::vector<int64_t> blocks;
      for (const BlobPart& p : parts) {
        for (int64_t b = p.first_block; b < int64_t{p.first_block} + p.block_count; ++b) blocks.push_back(b);
      }
      std::sort(blocks.begin(), blocks.end());
      return blocks;
    };
    const std::vector<int64_t> before = blocks_of(blobs_.FreeParts());
    const std::vector<int64_t> after = blocks_of(free_parts);
    if (before != after) {
      mended.push_back("free block list: " + std::to_string(before.size()) + " blocks listed, " +
                       std::to_string(after.size()) + " free: rebuilt from the values");
      blobs_.SetFreeParts(std::move(free_parts));
    }
  }
  const std::vector<std::byte> index_file = IndexFileBytes();
  // The code reads the file's first four bytes as the change counter it was saved for.
  if (index_file.size() >= 4 && LoadI32(index_file.data()) != header_.change_counter) {
    mended.push_back("index file: saved for change " + std::to_string(LoadI32(index_file.data())) +
                     ", the table is at " + std::to_string(header_.change_counter) + ": rebuilt from the records");
  }
  for (TableIndex& ix : indexes_) ix.valid = false;
  BuildInvalidIndexes();
  ++header_.change_counter;
  WriteFiles([&] {
    WriteConsistentState();
    SaveIndexFile();
  });
  std::vector<std::byte> saved = IndexFileBytes();
  // The saved counter differs by the repair's own change; compare the rest.
  if (index_file.size() < 4) {
    mended.push_back("index file: incomplete: rebuilt from the records");
  } else if (LoadI32(index_file.data()) == header_.change_counter - 1 && (index_file.size() != saved.size() ||
      !std::equal(index_file.begin() + std::min<size_t>(4, index_file.size()), index_file.end(),
                  saved.begin() + std::min<size_t>(4, saved.size())))) {
    mended.push_back("index file: rebuilt from the records");
  }
  return mended;
}

}  // namespace hv::vault
