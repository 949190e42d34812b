// The write-behind buffer log of an open table (TvtBufferLogArray): record and BLOB data writes
// held in memory, in the order they were made, until the next flush.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "database/format.h"

namespace hv {
class TAbstractFile;
}

namespace hv::vault {

class TvtBufferLogArray {
 public:
  static constexpr size_t kMaxEntries = 10000;
  static constexpr uint64_t kMaxAgeMs = 1000;

  // available_memory: physical memory free when the table was opened.
  explicit TvtBufferLogArray(uint64_t available_memory);

  void SetFiles(TAbstractFile* dat, int64_t data_offset, int record_size, TAbstractFile* bdf,
                int block_size);
  void SetBlockSize(int block_size) { block_size_ = block_size; }

  // A record in stored form (encrypted when the table is).
  void AddRecord(int32_t record_no, std::vector<std::byte> stored, uint64_t now_ms);
  // BLOB data covering the block runs in order; bytes.size() is a whole number of blocks.
  void AddBlob(std::vector<BlobPart> runs, std::vector<std::byte> bytes, uint64_t now_ms);

  // The newest pending write of a record, or null.
  const std::vector<std::byte>* PendingRecord(int32_t record_no) const;
  // Whether any of the records [first, first + count) has a pending write.
  bool AnyPending(int32_t first, int32_t count) const;
  bool Empty() const { return entries_.empty(); }
  size_t Count() const { return entries_.size(); }
  bool HasBlobWrites() const { return blob_entries_ > 0; }
  // Whether a flush is due after a change.
  bool ThresholdReached(uint64_t now_ms) const;

  // Writes every entry (each file gets its bytes in the order they were logged) and empties the
  // log.
  void Flush();
  void Clear();

 private:
  struct Entry {
    uint64_t time_ms = 0;
    int kind = 0;  // 0 record, 1 BLOB data
    int32_t record_no = 0;
    std::vector<BlobPart> runs;
    std::vector<std::byte> bytes;
  };

  // Calls visit(file, position, data, size) for every write the log holds, in log order.
  template <class Visit>
  void ForEachWrite(Visit visit) const;

  uint64_t byte_limit_;
  TAbstractFile* dat_ = nullptr;
  TAbstractFile* bdf_ = nullptr;
  int64_t data_offset_ = 0;
  int record_size_ = 0;
  int block_size_ = 512;
  std::vector<Entry> entries_;
  std::map<int32_t, size_t> newest_;  // record number -> its newest entry
  uint64_t bytes_ = 0;
  size_t blob_entries_ = 0;
};

}  // namespace hv::vault
