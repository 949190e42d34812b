/*
 * Runs structural checks over an open table and collects each fault as a line of text instead of
 * stopping at the first one. CheckTable always runs the record check and the index-file check, and
 * runs the BLOB check only when the schema has BLOB fields; every check appends to the same faults
 * vector. Exceptions raised while reading a record, field or value are caught and turned into
 * faults so that the scan goes on. A check returns early wherever the next step would read through
 * data already found inconsistent.
 */
#include "database/table_check.h"

#include <algorithm>
#include <map>
#include <set>

#include "database/field_codec.h"
#include "platform/byte_order.h"

namespace hv::vault {
namespace {

void CheckRecords(TVaultDataManager& table, std::vector<std::string>& faults) {
  // The data file must be exactly the header area plus whole records: a data offset of 600 and 3
  // records of 40 bytes expect 720 bytes.
  const int64_t expected = table.DataOffset() + int64_t{table.RecordCount()} * table.Schema().RecordSize();
  if (table.DataFileSize() != expected) {
    faults.push_back("record count " + std::to_string(table.RecordCount()) + " needs " +
                     std::to_string(expected) + " bytes, the file has " +
                     std::to_string(table.DataFileSize()));
  }
  std::set<int32_t> row_ids;
  for (int32_t n = 0; n < table.RecordCount(); ++n) {
    try {
      const std::byte* rec = table.Record(n);
      const int32_t row_id = table.Schema().RowId(rec);
      // A failed insert means this row id was already seen in an earlier record.
      if (!row_ids.insert(row_id).second) {
        faults.push_back("record " + std::to_string(n) + ": row id " + std::to_string(row_id) +
                         " is used twice");
      }
      // Row ids are handed out counting up from LastAutoIncValue, so none lies above it (as the
      // dataset compares them: unsigned).
      const int32_t last = table.Header().last_autoinc_value;
      // Compared unsigned, a negative row id counts as huge: with last = 10, a row id of -1
      // becomes 4294967295 and is reported.
      if (static_cast<uint32_t>(row_id) > static_cast<uint32_t>(last)) {
        faults.push_back("record " + std::to_string(n) + ": row id " + std::to_string(row_id) +
                         " lies beyond the last row id handed out, " + std::to_string(last));
      }
      for (int f = 0; f < table.Schema().FieldCount(); ++f) {
        try {
          // The value itself is discarded; only an exception from a field that cannot be decoded
          // matters here.
          ReadFieldValue(table.Schema(), rec, f);
        } catch (const std::exception& e) {
          faults.push_back("record " + std::to_string(n) + ": " + e.what());
        }
      }
    } catch (const std::exception& e) {
      // Catches failures in reading the record as a whole, so one bad record does not end the scan
      // of the rest.
      faults.push_back("record " + std::to_string(n) + ": " + e.what());
    }
  }
}

void CheckIndexFile(TVaultDataManager& table, std::vector<std::string>& faults) {
  const std::vector<std::byte> file = table.IndexFileBytes();
  if (file.size() < IndexFileHeader::kSize) {
    faults.push_back("index file: shorter than its header");
    return;
  }
  const IndexFileHeader fh = IndexFileHeader::DecodeFrom(std::span(file).first<IndexFileHeader::kSize>());
  // Lists saved at another change counter describe other contents, so none of them is checked.
  if (fh.change_counter != table.ChangeCounter()) {
    faults.push_back("index file: saved for change " + std::to_string(fh.change_counter) +
                     ", the table is at " + std::to_string(table.ChangeCounter()));
    return;
  }
  const TableLayout layout = TableLayout::ForVersion(table.Header().version);
  // The key bound passed to the decoder is (fields + 1) squared times 10: 4 fields give 5 * 5 * 10
  // = 250.
  const int64_t max_keys = int64_t{table.Schema().FieldCount() + 1} * (table.Schema().FieldCount() + 1) * 10;
  size_t pos = IndexFileHeader::kSize;
  std::vector<IndexHeader> headers;
  // All headers come first, each advancing pos; the record lists follow them in the same order.
  for (int32_t k = 0; k < fh.index_count; ++k) {
    IndexHeader h;
    if (!IndexHeader::DecodeFrom(file, &pos, layout, table.Header().version > kVersionCurrentLayout, max_keys, &h)) {
      faults.push_back("index file: header " + std::to_string(k) + " is incomplete");
      return;
    }
    for (int32_t f : h.fields) {
      // The row-id key is allowed alongside field numbers 0 to FieldCount - 1.
      if (f != kRowIdField && (f < 0 || f >= table.Schema().FieldCount())) {
        faults.push_back("index " + h.name + ": key field " + std::to_string(f) + " does not exist");
        return;
      }
    }
    headers.push_back(std::move(h));
  }
  const int32_t count = table.RecordCount();
  // With no records, every list is empty and nothing more is read.
  if (count == 0) return;
  for (const IndexHeader& h : headers) {
    // Each list holds count 32-bit record numbers: 3 records need 12 bytes after pos.
    if (file.size() - pos < size_t(count) * 4) {
      faults.push_back("index " + h.name + ": record list is short");
      return;
    }
    std::vector<int32_t> list(static_cast<size_t>(count));
    for (int32_t& n : list) {
      n = LoadI32(&file[pos]);
      pos += 4;
    }
    std::vector<bool> seen(static_cast<size_t>(count), false);
    bool permutation = true;
    for (int32_t n : list) {
      // An entry out of range or seen twice breaks the permutation; with count 3, the list 0, 2, 2
      // fails on its second 2.
      if (n < 0 || n >= count || seen[size_t(n)]) permutation = false;
      else seen[size_t(n)] = true;
    }
    if (!permutation) {
      faults.push_back("index " + h.name + ": not a permutation of the records");
      // Order is not compared for such a list, since its entries could index past the records.
      continue;
    }
    const KeyDef key = KeyOf(table.Schema(), h);
    // Adjacent entries must compare not greater; the first inversion ends the check of this index.
    for (size_t i = 1; i < list.size(); ++i) {
      const std::vector<std::byte> prev = table.CopyRecord(list[i - 1]);
      if (CompareKeys(table.Schema(), key, prev.data(), table.Record(list[i])) > 0) {
        faults.push_back("index " + h.name + ": records " + std::to_string(list[i - 1]) + " and " +
                         std::to_string(list[i]) + " are out of order");
        break;
      }
    }
  }
}

void CheckBlobs(TVaultDataManager& table, std::vector<std::string>& faults) {
  const BlobStore& blobs = table.Blobs();
  // After an open in repair mode with unreadable headers, the header parts are empty and cannot be
  // checked.
  if (table.BlobHeadersUnreadable()) {
    faults.push_back("BLOB headers cannot be read: " + table.LastOpenError());
    return;
  }
  if (table.BlobRecordsInFile() != table.RecordCount()) {
    // The open mends the count in memory; the file still holds the wrong one.
    faults.push_back("BLOB file header counts " + std::to_string(table.BlobRecordsInFile()) +
                     " BLOB records, the table has " + std::to_string(table.RecordCount()) + " records");
  }
  if (blobs.RecordCount() != table.RecordCount()) {
    faults.push_back("BLOB records " + std::to_string(blobs.RecordCount()) + " differ from records " +
                     std::to_string(table.RecordCount()));
    // Header(n, ...) below is indexed by table record number, so a differing count stops the BLOB
    // check.
    return;
  }
  // Whole blocks only: a 1000-byte file with 256-byte blocks has 3 blocks, and a part reaching
  // into the trailing 232 bytes lies outside.
  const int64_t blocks = table.BlobDataFileSize() / blobs.BlockSize();
  std::map<int64_t, std::string> owner;  // block -> who holds it
  // Records each block of a part with its owner. A block claimed twice is reported with both
  // owners, and a part outside the file claims nothing.
  auto claim = [&](const BlobPart& p, const std::string& who) {
    if (p.first_block < 0 || p.block_count < 0 || int64_t{p.first_block} + p.block_count > blocks) {
      faults.push_back(who + ": part " + std::to_string(p.first_block) + "+" +
                       std::to_string(p.block_count) + " lies outside the data file");
      return;
    }
    for (int64_t b = p.first_block; b < int64_t{p.first_block} + p.block_count; ++b) {
      const auto [it, fresh] = owner.emplace(b, who);
      if (!fresh) faults.push_back(who + ": block " + std::to_string(b) + " also belongs to " + it->second);
    }
  };
  for (const BlobPart& p : blobs.FreeParts()) claim(p, "free list");
  for (int f = 0; f < table.Schema().FieldCount(); ++f) {
    const FieldInfo& field = table.Schema().Fields()[size_t(f)];
    if (field.blob_index < 0) continue;
    std::string value;  // one buffer for every value read
    for (int32_t n = 0; n < table.RecordCount(); ++n) {
      const BlobHeader& h = blobs.Header(n, field.blob_index);
      const std::string who = "record " + std::to_string(n) + " field " + field.name;
      for (const BlobPart& p : h.parts) claim(p, who);
      try {
        const bool null = table.Schema().IsNull(table.Record(n), f);
        // The null bit and an empty part list must agree: NULL with parts, or not NULL without
        // them, is a fault.
        if (null != h.parts.empty()) {
          faults.push_back(who + (null ? ": marked empty, but its BLOB header holds a value"
                                       : ": marked as holding a value, but its BLOB header is empty"));
        }
      } catch (const std::exception&) {
        // An unreadable record is reported by the record check.
      }
      if (h.parts.empty()) continue;
      try {
        // Reading the value goes through the same checks as any read, so a tag or decoding failure
        // shows up as a fault here.
        table.ReadBLOBValue(f, n, value);
      } catch (const std::exception& e) {
        faults.push_back(who + ": " + e.what());
      }
    }
  }
  int64_t orphans = 0;
  // A block that no value or free part claimed counts as an orphan.
  for (int64_t b = 0; b < blocks; ++b) orphans += owner.count(b) == 0 ? 1 : 0;
  if (orphans > 0) {
    faults.push_back(std::to_string(orphans) + " blocks of the BLOB data file belong to no value and are not free");
  }
}

}  // namespace

std::vector<std::string> CheckTable(TVaultDataManager& table) {
  std::vector<std::string> faults;
  CheckRecords(table, faults);
  CheckIndexFile(table, faults);
  if (table.Schema().HasBlobs()) CheckBlobs(table, faults);
  return faults;
}

}  // namespace hv::vault
