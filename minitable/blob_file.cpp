/*
 * Stores variable-length values in a file of fixed-size blocks. Block 0 is a header holding the
 * block size and the offset of the first free block. Each value is a chain of blocks linked by
 * next and prev offsets, and its first block records the owning record and field. Free blocks are
 * kept in memory as an ascending vector of offsets and on disk as a chain in the same order, so
 * every allocation or release updates both. Writes take the lowest free offsets and grow the file
 * by kGrowth blocks when fewer remain; Close compacts a writable file that holds too many free
 * blocks, and all I/O goes through the FileCache.
 */
#include "minitable/blob_file.h"

#include <algorithm>
#include <cstring>

#include "minitable/errors.h"
#include "platform/byte_order.h"

namespace hv::minitable {
namespace {
// Upper bound on the block size read from the header, 1 << 20 bytes, so a damaged header cannot
// make a block absurdly large.
constexpr int32_t kMaxBlockSize = 1 << 20;
}

// Every detected inconsistency or I/O failure in this file ends here with the same message, so
// callers cannot tell the causes apart.
void TBlobFile::Fail() { throw EBlobError(kMsgBlobAccess); }

// Must run before any offset check, because block_size_ and size_ are what every later method
// measures offsets against.
void TBlobFile::ReadBlockSize() {
  std::array<std::byte, 8> head;
  std::error_code ec;
  if (!cache_->Read(0, head)) Fail();
  block_size_ = LoadI32(&head[BlobFileHeader::kBlockSize]);
  // The block must be larger than its header so that a chunk holds at least one byte; otherwise
  // ChunkSize would be zero or negative.
  if (block_size_ <= static_cast<int32_t>(BlobBlockHeader::kSize) || block_size_ > kMaxBlockSize) Fail();
  size_ = file_->Size(ec);
  if (ec) Fail();
  // A file shorter than one block cannot hold even its header block.
  if (size_ < static_cast<uint64_t>(block_size_)) Fail();
}

// cache_ is built from *file_, which works only because file_ is declared, and so initialized,
// before cache_.
TBlobFile::TBlobFile(std::unique_ptr<File> file, bool writable, bool lenient, bool map)
    : file_(std::move(file)), cache_(std::make_unique<FileCache>(*file_, kPieceSize, kPieces, map)), writable_(writable) {
  ReadBlockSize();
  std::array<std::byte, 8> head;
  if (!cache_->Read(0, head)) Fail();
  const uint64_t size = size_;
  int32_t offset = LoadI32(&head[BlobFileHeader::kFirstFree]);
  // Walks the on-disk free chain from the header's first-free offset. A non-positive offset, such
  // as the -1 end mark, or one at or past the file's end stops the walk, and so does a block not
  // marked free, without error.
  while (offset > 0 && static_cast<uint64_t>(offset) < size) {
    // Each free offset must land on a block boundary and leave room for a whole block before the
    // end of the file.
    if (offset % block_size_ != 0 || static_cast<uint64_t>(offset) + block_size_ > size) Fail();
    const BlobBlockHeader h = ReadHeader(offset);
    if (!h.IsFree()) break;
    // A chain longer than kMaxFreeAtOpen is taken as damage; lenient opening keeps the first
    // kMaxFreeAtOpen offsets and ignores the rest.
    if (static_cast<int>(free_.size()) == kMaxFreeAtOpen) {
      if (lenient) break;
      Fail();
    }
    if (!free_.empty() && offset <= free_.back()) Fail();  // the chain ascends
    free_.push_back(offset);
    offset = h.total;
  }
}

// The given offsets become free_ unchecked. They must be ascending, because Free and Compact
// search free_ by binary search.
TBlobFile::TBlobFile(std::unique_ptr<File> file, std::vector<int32_t> free_blocks)
    : file_(std::move(file)),
      cache_(std::make_unique<FileCache>(*file_, kPieceSize, kPieces)),
      writable_(true),
      free_(std::move(free_blocks)) {
  ReadBlockSize();
}

BlobBlockHeader TBlobFile::ReadHeader(int32_t offset) {
  std::array<std::byte, BlobBlockHeader::kSize> b;
  // A negative offset fails before its conversion to uint64_t would turn it into a huge position.
  if (offset < 0 || !cache_->Read(uint64_t(offset), b)) Fail();
  return BlobBlockHeader::DecodeFrom(b);
}

void TBlobFile::WriteHeader(int32_t offset, const BlobBlockHeader& h) {
  std::array<std::byte, BlobBlockHeader::kSize> b;
  h.EncodeTo(b);
  if (!cache_->Write(uint64_t(offset), b)) Fail();
}

void TBlobFile::WriteFirstFree() {
  std::array<std::byte, 4> b;
  // -1 marks an empty free chain; the front is the lowest free offset, which is where the chain on
  // disk begins.
  StoreI32(b.data(), free_.empty() ? -1 : free_.front());
  if (!cache_->Write(BlobFileHeader::kFirstFree, b)) Fail();
}

// Block 0 is the header, so a value offset must be at least one block, a multiple of the block
// size, and leave a whole block inside the file. With 512-byte blocks, 512 passes while 0 and 700
// fail.
void TBlobFile::CheckOffset(int32_t offset) {
  if (offset < block_size_ || offset % block_size_ != 0 ||
      static_cast<uint64_t>(offset) + block_size_ > FileSize()) {
    Fail();
  }
}

void TBlobFile::Grow() {
  const uint64_t size = FileSize();
  // Rounds the current size up to a block boundary: with 512-byte blocks, a size of 1300 gives a
  // start of 1536.
  const uint64_t start = (size + block_size_ - 1) / block_size_ * block_size_;
  // Offsets are stored as int32_t, so every new block must end within the positive 32-bit range.
  if (start + uint64_t(kGrowth) * block_size_ > 0x7fffffff) Fail();
  Bytes blocks(size_t(kGrowth) * block_size_);
  std::vector<int32_t> added;
  // The new blocks link forward in file order and the last one ends with -1, forming an ascending
  // chain ready to append. With kGrowth 5 and start 1536, they are 1536, 2048, 2560, 3072 and
  // 3584.
  for (int i = 0; i < kGrowth; ++i) {
    const int32_t offset = static_cast<int32_t>(start + uint64_t(i) * block_size_);
    const int32_t next = i + 1 < kGrowth ? offset + block_size_ : -1;
    BlobBlockHeader::Free(next).EncodeTo(
        std::span<std::byte, BlobBlockHeader::kSize>(&blocks[size_t(i) * block_size_], BlobBlockHeader::kSize));
    added.push_back(offset);
  }
  // All new blocks go out in a single write, then size_ moves to the new end, which is 4096 in the
  // example above.
  if (!cache_->Write(start, blocks)) Fail();
  size_ = start + blocks.size();
  if (free_.empty()) {
    free_ = added;
    WriteFirstFree();
  } else {
    // The new blocks lie past every existing block, so hanging them after the last free block
    // keeps the chain ascending, and the header's first-free stays as it was.
    WriteHeader(free_.back(), BlobBlockHeader::Free(added.front()));
    free_.insert(free_.end(), added.begin(), added.end());
  }
}

void TBlobFile::GrowIfShort() {
  // WriteChain reads free_[1] for the next link, so keeping at least kGrowth free blocks before
  // each block is taken guarantees that entry exists.
  if (static_cast<int>(free_.size()) < kGrowth) Grow();
}

void TBlobFile::Read(int32_t first, int32_t record, Bytes& value) {
  CheckOffset(first);
  value.clear();
  // The number of blocks in the file bounds how many a chain can visit; walking more means the
  // links loop.
  const uint64_t blocks = FileSize() / static_cast<uint64_t>(block_size_);
  int32_t offset = first, total = -1;
  for (uint64_t walked = 0; offset != -1; ++walked) {
    if (walked >= blocks) Fail();  // a chain never visits a block twice
    CheckOffset(offset);
    // A view lasts only until the next call on the cache, so the header is decoded before the data
    // view is taken, and the data is copied out at once.
    const std::span<const std::byte> head = cache_->View(uint64_t(offset), BlobBlockHeader::kSize);
    if (head.empty()) Fail();
    const BlobBlockHeader h =
        BlobBlockHeader::DecodeFrom(std::span<const std::byte, BlobBlockHeader::kSize>(head.data(), BlobBlockHeader::kSize));
    if (walked == 0) {
      // Only the first block is checked for owner and total. The owner must match the caller's
      // record, so a field cannot read another record's value.
      if (h.owner != record || h.total < 0) Fail();
      total = h.total;
      // The length is only trusted as far as the file could hold it.
      value.reserve(std::min<uint64_t>(static_cast<uint64_t>(total), FileSize()));
    }
    // used must fit the block's data area, and the running length may never pass the total taken
    // from the first block.
    if (h.used < 0 || h.used > ChunkSize()) Fail();
    if (value.size() + h.used > static_cast<size_t>(total)) Fail();
    if (h.used > 0) {
      const std::span<const std::byte> data = cache_->View(uint64_t(offset) + BlobBlockHeader::kSize, size_t(h.used));
      if (data.empty()) Fail();
      value.insert(value.end(), data.begin(), data.end());
    }
    offset = h.next;
  }
  // A chain that ends early, holding fewer bytes than its total, fails here.
  if (value.size() != static_cast<size_t>(total)) Fail();
}

void TBlobFile::Prefetch(int32_t first) const {
  // A value's blocks usually follow one another: the first two cover a short memo.
  if (first >= 0) cache_->Prefetch(uint64_t(first), 2 * static_cast<size_t>(block_size_));
}

int32_t TBlobFile::WriteChain(std::span<const std::byte> value, int32_t field, int32_t owner,
                              int32_t first_prev, int32_t total) {
  // Each block holds ChunkSize bytes of data. With a 488-byte chunk, a 1000-byte value takes three
  // blocks using 488, 488 and 24 bytes.
  const size_t chunk = ChunkSize();
  int32_t first = -1, prev = first_prev;
  // Blocks that follow one another in the file go out in one write.
  Bytes run;
  uint64_t run_start = 0;
  const auto flush = [&] {
    if (!run.empty() && !cache_->Write(run_start, run)) Fail();
    run.clear();
  };
  for (size_t at = 0; at < value.size(); at += chunk) {
    // Called before each block, so free_ holds at least two entries whenever free_[1] is read.
    GrowIfShort();
    const int32_t offset = free_.front();
    const bool last = at + chunk >= value.size();
    const size_t n = std::min(chunk, value.size() - at);
    BlobBlockHeader h;
    // Blocks are taken from the front of free_ and Grow only appends, so free_[1] is exactly the
    // block the next pass will take.
    h.next = last ? -1 : free_[1];
    h.prev = prev;
    h.used = static_cast<int32_t>(n);
    // Only the first block of a chain names its owner and the others hold -1; Compact relies on
    // this when it reports moved first blocks.
    h.owner = first == -1 ? owner : -1;
    h.total = total;
    h.field = field;
    // When this block does not directly follow the pending run in the file, the run is written
    // first and a new run starts here.
    if (run.empty() || run_start + run.size() != uint64_t(offset)) {
      flush();
      run_start = uint64_t(offset);
    }
    const size_t base = run.size();
    run.resize(base + block_size_);
    h.EncodeTo(std::span<std::byte, BlobBlockHeader::kSize>(run.data() + base, BlobBlockHeader::kSize));
    std::memcpy(run.data() + base + BlobBlockHeader::kSize, value.data() + at, n);
    // Taking blocks in ascending order leaves the rest of free_ as a tail of the on-disk chain, so
    // afterwards only the header's first-free needs rewriting.
    free_.erase(free_.begin());
    if (first == -1) first = offset;
    prev = offset;
  }
  flush();
  WriteFirstFree();
  return first;
}

int32_t TBlobFile::WriteNew(std::span<const std::byte> value, int32_t field, int32_t record) {
  // An empty value is refused, and the length must fit the int32_t total that every block stores.
  if (value.empty() || value.size() > 0x7fffffff) Fail();
  return WriteChain(value, field, record, -1, static_cast<int32_t>(value.size()));
}

void TBlobFile::Rewrite(int32_t first, std::span<const std::byte> value) {
  if (value.empty() || value.size() > 0x7fffffff) Fail();
  CheckOffset(first);
  // The old total decides how many blocks the chain has; reused blocks keep their owner, field and
  // prev links.
  const BlobBlockHeader head = ReadHeader(first);
  if (head.total < 0) Fail();
  const size_t chunk = ChunkSize();
  const size_t old_blocks = (static_cast<size_t>(head.total) + chunk - 1) / chunk;
  const size_t new_blocks = (value.size() + chunk - 1) / chunk;
  const int32_t total = static_cast<int32_t>(value.size());
  int32_t offset = first, last_written = -1;
  Bytes block(block_size_);
  // Existing blocks are reused in place for as many chunks as both lengths need. With a 488-byte
  // chunk, shrinking a 1000-byte value to 500 bytes rewrites two blocks, and the second gets next
  // -1.
  for (size_t i = 0; i < std::min(old_blocks, new_blocks); ++i) {
    if (offset == -1) Fail();
    CheckOffset(offset);
    BlobBlockHeader h = ReadHeader(offset);
    const int32_t old_next = h.next;
    const size_t at = i * chunk;
    const size_t n = std::min(chunk, value.size() - at);
    h.used = static_cast<int32_t>(n);
    h.total = total;
    // Cutting the link here detaches any old blocks after it, while offset still holds their start
    // for the release below.
    if (at + n == value.size()) h.next = -1;
    // The block is zeroed so that bytes past the new used count do not keep old data.
    std::fill(block.begin(), block.end(), std::byte{0});
    h.EncodeTo(std::span<std::byte, BlobBlockHeader::kSize>(block.data(), BlobBlockHeader::kSize));
    std::memcpy(block.data() + BlobBlockHeader::kSize, value.data() + at, n);
    if (!cache_->Write(uint64_t(offset), block)) Fail();
    last_written = offset;
    offset = old_next;
  }
  // The extra tail is written first, with prev set to the last reused block and no owner, because
  // its first offset is known only once it is allocated; the last reused block is then linked to
  // it.
  if (new_blocks > old_blocks) {
    const size_t at = old_blocks * chunk;
    const int32_t rest =
        WriteChain(value.subspan(at), head.field, -1, last_written, total);
    BlobBlockHeader h = ReadHeader(last_written);
    h.next = rest;
    WriteHeader(last_written, h);
  } else if (new_blocks < old_blocks && offset != -1) {
    Free(offset);
  }
}

void TBlobFile::Free(int32_t first) {
  // The block count bounds the walk, as in Read, so a looping chain fails instead of running
  // forever.
  const uint64_t blocks = FileSize() / block_size_;
  int32_t offset = first;
  for (uint64_t walked = 0; offset != -1; ++walked) {
    if (walked >= blocks) Fail();
    CheckOffset(offset);
    // The next link is read before this block's header is replaced by a free one.
    const int32_t next = ReadHeader(offset).next;
    auto at = std::lower_bound(free_.begin(), free_.end(), offset);
    // A block already in free_ means the chain was released twice or crosses the free chain.
    if (at != free_.end() && *at == offset) Fail();
    at = free_.insert(at, offset);
    const size_t k = at - free_.begin();
    // The block takes its place in the ascending chain. It points at its successor in free_, and
    // its predecessor, or the header's first-free when it becomes lowest, is pointed at it.
    WriteHeader(offset, BlobBlockHeader::Free(k + 1 < free_.size() ? free_[k + 1] : -1));
    if (k == 0) {
      WriteFirstFree();
    } else {
      WriteHeader(free_[k - 1], BlobBlockHeader::Free(offset));
    }
    offset = next;
  }
}

void TBlobFile::SetOwner(int32_t first, int32_t record) {
  CheckOffset(first);
  BlobBlockHeader h = ReadHeader(first);
  h.owner = record;
  WriteHeader(first, h);
}

void TBlobFile::Reset() {
  // The header block is rebuilt from the known block size with an empty free chain, and the file
  // is cut back to that one block.
  Bytes header(block_size_);
  StoreI32(&header[BlobFileHeader::kBlockSize], block_size_);
  StoreI32(&header[BlobFileHeader::kFirstFree], -1);
  if (!cache_->Write(0, header) || !cache_->Truncate(block_size_)) Fail();
  size_ = block_size_;
  free_.clear();
}

void TBlobFile::Compact(const MoveFirstBlock& move_first_block) {
  const uint64_t size = FileSize();
  // Compaction needs the file to end on a block boundary.
  if (size % block_size_ != 0) Fail();
  const int32_t count = static_cast<int32_t>(size / block_size_);
  // Blocks that belong to no value and to no chain are lost; the last block is left alone.
  for (int32_t i = 1; i + 1 < count; ++i) {
    const int32_t offset = i * block_size_;
    if (std::binary_search(free_.begin(), free_.end(), offset)) continue;
    const BlobBlockHeader h = ReadHeader(offset);
    if (h.next == -1 && h.prev == -1 && h.owner == -1) Free(offset);
  }
  // Blocks in use are all blocks minus the free ones and the header, and keep adds back the header
  // and kGrowth spare blocks. With 20 blocks and 12 free, used is 7 and keep is 13.
  const int32_t used = count - static_cast<int32_t>(free_.size()) - 1;
  if (used < 0) Fail();
  const int32_t keep = used + 1 + kGrowth;
  Bytes block(block_size_);
  // Every block in use at or past keep moves to the lowest free offset, which must lie below it.
  // Blocks move in file order and each neighbour is patched at its current place, so a block moved
  // later already carries the updated links.
  for (int32_t i = keep; i < count; ++i) {
    const int32_t offset = i * block_size_;
    if (std::binary_search(free_.begin(), free_.end(), offset)) continue;
    if (free_.empty() || free_.front() >= offset) Fail();
    const int32_t t = free_.front();
    // The whole block, header and data, is copied unchanged to its new place.
    if (!cache_->Read(uint64_t(offset), block)) Fail();
    if (!cache_->Write(uint64_t(t), block)) Fail();
    free_.erase(free_.begin());
    const BlobBlockHeader h =
        BlobBlockHeader::DecodeFrom(std::span<const std::byte, BlobBlockHeader::kSize>(block.data(), BlobBlockHeader::kSize));
    if (h.next != -1) {
      CheckOffset(h.next);
      BlobBlockHeader n = ReadHeader(h.next);
      n.prev = t;
      WriteHeader(h.next, n);
    }
    if (h.prev != -1) {
      CheckOffset(h.prev);
      BlobBlockHeader p = ReadHeader(h.prev);
      p.next = t;
      WriteHeader(h.prev, p);
    }
    // A moved first block is reported so that the owning record's field can point at t.
    if (h.owner != -1) move_first_block(h.owner, h.field, t);
  }
  // After the cut to keep blocks, free offsets past the end are dropped and the last remaining one
  // ends the chain. Exactly kGrowth must remain, which is 5 in the 20-block example.
  if (!cache_->Truncate(uint64_t(keep) * block_size_)) Fail();
  size_ = uint64_t(keep) * block_size_;
  while (!free_.empty() && free_.back() >= keep * block_size_) free_.pop_back();
  if (!free_.empty()) WriteHeader(free_.back(), BlobBlockHeader::Free(-1));
  WriteFirstFree();
  if (static_cast<int>(free_.size()) != kGrowth) Fail();
}

void TBlobFile::Close(const MoveFirstBlock& move_first_block) {
  // cache_ is released before file_ because the cache holds a reference to the file.
  if (writable_ && static_cast<int>(free_.size()) > kMaxFreeAtOpen) Compact(move_first_block);
  cache_.reset();
  file_.reset();
}

}  // namespace hv::minitable
