#include "minitable/rec_mgr.h"

#include <algorithm>
#include <cstring>

#include "minitable/errors.h"

namespace hv::minitable {

TmtbRecMgr::TmtbRecMgr(std::unique_ptr<File> file, int record_size)
    : file_(std::move(file)), record_size_(record_size), chunks_(kChunks) {
  const uint64_t slots = FileSlots();
  if (slots > 0x7fffffff) throw EMiniTbRecMgrError(kMsgMtdIo);
  slots_ = static_cast<int32_t>(slots);
}

uint64_t TmtbRecMgr::FileSlots() {
  std::error_code ec;
  const uint64_t size = file_->Size(ec);
  if (ec) throw EMiniTbRecMgrError(kMsgMtdIo);
  return size / record_size_;
}

void TmtbRecMgr::Fail(int32_t n) const {
  throw EMiniTbRecMgrError(std::string(kMsgMtdIo) + std::to_string(n) + "/" + std::to_string(slots_));
}

bool TmtbRecMgr::ReadCached(uint64_t offset, std::span<std::byte> out) {
  size_t done = 0;
  while (done < out.size()) {
    const uint64_t at = offset + done;
    const int64_t index = static_cast<int64_t>(at / kChunkSize);
    Chunk& c = chunks_[static_cast<size_t>(index) % kChunks];
    if (c.index != index) {
      c.index = -1;
      c.data.resize(kChunkSize);
      std::error_code ec;
      c.valid = file_->ReadAt(uint64_t(index) * kChunkSize, c.data, ec);
      if (ec) return false;
      c.index = index;
    }
    const size_t within = static_cast<size_t>(at % kChunkSize);
    if (within >= c.valid) return false;
    const size_t n = std::min(out.size() - done, c.valid - within);
    std::memcpy(out.data() + done, c.data.data() + within, n);
    done += n;
    if (c.valid < kChunkSize && done < out.size()) return false;  // the file ends in this piece
  }
  return true;
}

void TmtbRecMgr::UpdateCached(uint64_t offset, std::span<const std::byte> data) {
  const uint64_t end = offset + data.size();
  for (int64_t index = static_cast<int64_t>(offset / kChunkSize); uint64_t(index) * kChunkSize < end; ++index) {
    Chunk& c = chunks_[static_cast<size_t>(index) % kChunks];
    if (c.index != index) continue;
    const uint64_t start = uint64_t(index) * kChunkSize;
    const uint64_t from = std::max(offset, start);
    const uint64_t to = std::min(end, start + kChunkSize);
    if (from - start > c.valid) {
      c.index = -1;  // the write leaves a gap after the bytes the piece holds
      continue;
    }
    std::memcpy(c.data.data() + (from - start), data.data() + (from - offset), to - from);
    c.valid = std::max<size_t>(c.valid, to - start);
  }
}

void TmtbRecMgr::ReadSlot(int32_t n, std::span<std::byte> out) {
  if (n < 0 || n >= slots_) Fail(n);
  if (!ReadCached(uint64_t(n) * record_size_, out.first(record_size_))) Fail(n);
}

void TmtbRecMgr::Read(int32_t n, std::span<std::byte> out) {
  ReadSlot(n, out);
  if (FreeRecord::IsFree(out)) Fail(n);
}

bool TmtbRecMgr::IsFree(int32_t n) {
  Bytes rec(record_size_);
  ReadSlot(n, rec);
  return FreeRecord::IsFree(rec);
}

void TmtbRecMgr::Write(int32_t n, std::span<const std::byte> data) {
  if (n < 0 || n >= slots_) Fail(n);
  std::error_code ec;
  const uint64_t offset = uint64_t(n) * record_size_;
  if (!file_->WriteAt(offset, data.first(record_size_), ec)) Fail(n);
  UpdateCached(offset, data.first(record_size_));
}

void TmtbRecMgr::WriteFree(int32_t n, int32_t next) {
  Bytes rec(record_size_);
  FreeRecord::EncodeTo(rec, next);
  Write(n, rec);
}

std::vector<int32_t> TmtbRecMgr::Grow() {
  if (FileSlots() != static_cast<uint64_t>(slots_)) throw EMiniTbRecMgrError(kMsgMtdIo);
  if (slots_ > 0x7fffffff - kGrowth) throw EMiniTbRecMgrError(kMsgMtdIo);
  Bytes block(static_cast<size_t>(record_size_) * kGrowth);
  std::vector<int32_t> added;
  for (int i = 0; i < kGrowth; ++i) {
    const int32_t n = slots_ + i;
    FreeRecord::EncodeTo(std::span(block).subspan(size_t(i) * record_size_, record_size_),
                         i + 1 < kGrowth ? n + 1 : -1);
    added.push_back(n);
  }
  std::error_code ec;
  if (!file_->WriteAt(uint64_t(slots_) * record_size_, block, ec)) throw EMiniTbRecMgrError(kMsgMtdIo);
  UpdateCached(uint64_t(slots_) * record_size_, block);
  slots_ += kGrowth;
  return added;
}

void TmtbRecMgr::TruncateTo(int32_t slots) {
  std::error_code ec;
  if (!file_->Truncate(uint64_t(slots) * record_size_, ec)) throw EMiniTbRecMgrError(kMsgMtdIo);
  slots_ = slots;
  for (Chunk& c : chunks_) c.index = -1;
}

std::vector<int32_t> TmtbRecMgr::ScanFree() {
  std::vector<int32_t> free;
  // Read in runs to avoid one call per slot.
  constexpr int32_t kRun = 256;
  Bytes run(static_cast<size_t>(record_size_) * kRun);
  for (int32_t first = 0; first < slots_; first += kRun) {
    const int32_t n = std::min(kRun, slots_ - first);
    std::error_code ec;
    const size_t want = size_t(n) * record_size_;
    if (file_->ReadAt(uint64_t(first) * record_size_, std::span(run).first(want), ec) != want || ec) {
      Fail(first);
    }
    for (int32_t i = 0; i < n; ++i) {
      if (run[size_t(i) * record_size_] == FreeRecord::kMark) free.push_back(first + i);
    }
  }
  return free;
}

}  // namespace hv::minitable
