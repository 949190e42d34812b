// The BLOB file: fixed-size blocks after a header block; each value is a chain of blocks whose
// first block names the owning record, and free blocks form one ascending chain.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "minitable/file_cache.h"
#include "minitable/format.h"
#include "platform/file.h"

namespace hv::minitable {

class TBlobFile {
 public:
  // Free blocks kept on hand: growth adds this many, and compaction leaves exactly this many.
  static constexpr int kGrowth = 5;
  // More free blocks than this on the chain at open is damage; at close it triggers compaction.
  static constexpr int kMaxFreeAtOpen = 10;

  // Called by compaction when a value's first block moves: the owner's field must point at it.
  using MoveFirstBlock = std::function<void(int32_t owner, int32_t field, int32_t new_offset)>;

  // Reads the header and the free chain. Throws EBlobError "Internal error in blob access" on
  // any inconsistency; with `lenient`, a free chain longer than kMaxFreeAtOpen is only read as far
  // as that (a table whose change was interrupted, opened read-only). `map`: read through a map of
  // the file (see FileCache).
  TBlobFile(std::unique_ptr<File> file, bool writable, bool lenient = false, bool map = false);
  // Takes over a writable file whose free blocks are known (a repair found them): the header's
  // block size is read, nothing else. Close then compacts as usual.
  TBlobFile(std::unique_ptr<File> file, std::vector<int32_t> free_blocks);

  // A writable file keeps at least kGrowth free blocks on hand.
  void GrowIfShort();

  // What a change may alter in memory, for undoing it.
  struct Snapshot {
    std::vector<int32_t> free;
    uint64_t size = 0;
  };
  Snapshot Save() const { return {free_, size_}; }
  void Restore(const Snapshot& s) {
    free_ = s.free;
    size_ = s.size;
    cache_->Clear();
  }

  // Compacts a writable file with more than kMaxFreeAtOpen free blocks, then closes it.
  void Close(const MoveFirstBlock& move_first_block);

  // Values by the offset of their first block. Reading checks that `record` owns the value and
  // replaces the contents of `value` (whose capacity is reused).
  void Read(int32_t first, int32_t record, Bytes& value);
  // A hint that the value whose first block is at `first` is read soon.
  void Prefetch(int32_t first) const;
  int32_t WriteNew(std::span<const std::byte> value, int32_t field, int32_t record);
  void Rewrite(int32_t first, std::span<const std::byte> value);
  void Free(int32_t first);
  void SetOwner(int32_t first, int32_t record);
  // Back to a header block alone (the table was emptied).
  void Reset();

 private:
  BlobBlockHeader ReadHeader(int32_t offset);
  uint64_t FileSize() const { return size_; }
  [[noreturn]] static void Fail();
  void WriteHeader(int32_t offset, const BlobBlockHeader& h);
  void WriteFirstFree();
  void ReadBlockSize();
  void Grow();
  // Writes `value` into new blocks; the first gets `first_prev` and `owner`, the rest owner -1.
  int32_t WriteChain(std::span<const std::byte> value, int32_t field, int32_t owner,
                     int32_t first_prev, int32_t total);
  void CheckOffset(int32_t offset);
  void Compact(const MoveFirstBlock& move_first_block);
  int32_t ChunkSize() const { return block_size_ - static_cast<int32_t>(BlobBlockHeader::kSize); }

  // Without a map, values are read through pieces of this size, this many kept.
  static constexpr size_t kPieceSize = 16384;
  static constexpr size_t kPieces = 256;
  std::unique_ptr<File> file_;
  std::unique_ptr<FileCache> cache_;  // every read and write of file_
  bool writable_;
  int32_t block_size_ = 0;
  uint64_t size_ = 0;          // the file's size; only this object changes it
  std::vector<int32_t> free_;  // ascending offsets
};

}  // namespace hv::minitable
