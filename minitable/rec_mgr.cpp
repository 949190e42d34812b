/*
 * Keeps a file of fixed-size record slots, slot n at byte n * record_size, read and written
 * through a FileCache over the same File, while ScanFree reads the file itself. The slot count
 * comes from the file size at construction and in Reload, is then kept by Grow and TruncateTo, and
 * every accessor checks slot numbers against it before building an offset. Read and View refuse
 * free slots, while ReadSlot, IsFree, MappedSlot and Write do not.
 */
#include "minitable/rec_mgr.h"

#include <algorithm>
#include <cstring>

#include "minitable/errors.h"

namespace hv::minitable {

TmtbRecMgr::TmtbRecMgr(std::unique_ptr<File> file, int record_size, bool map)
    : file_(std::move(file)), record_size_(record_size), cache_(*file_, kPieceSize, kPieces, map) {
  const uint64_t slots = FileSlots();
  // Slot numbers are int32_t, so a larger count is refused rather than cut short by the cast.
  if (slots > 0x7fffffff) throw EMiniTbRecMgrError(kMsgMtdIo);
  slots_ = static_cast<int32_t>(slots);
}

uint64_t TmtbRecMgr::FileSlots() {
  std::error_code ec;
  const uint64_t size = file_->Size(ec);
  if (ec) throw EMiniTbRecMgrError(kMsgMtdIo);
  // A partial trailing record is no slot: 1000 bytes at record size 64 give 15 slots.
  return size / record_size_;
}

void TmtbRecMgr::Fail(int32_t n) const {
  throw EMiniTbRecMgrError(std::string(kMsgMtdIo) + std::to_string(n) + "/" + std::to_string(slots_));
}

void TmtbRecMgr::ReadSlot(int32_t n, std::span<std::byte> out) {
  if (n < 0 || n >= slots_) Fail(n);
  // out must hold at least record_size_ bytes; the offset is built in 64 bits so the product
  // cannot overflow.
  if (!cache_.Read(uint64_t(n) * record_size_, out.first(record_size_))) Fail(n);
}

void TmtbRecMgr::Read(int32_t n, std::span<std::byte> out) {
  ReadSlot(n, out);
  // out is already filled when a free slot throws.
  if (FreeRecord::IsFree(out)) Fail(n);
}

std::span<const std::byte> TmtbRecMgr::View(int32_t n) {
  if (n < 0 || n >= slots_) Fail(n);
  const std::span<const std::byte> rec = cache_.View(uint64_t(n) * record_size_, static_cast<size_t>(record_size_));
  if (rec.empty() || FreeRecord::IsFree(rec)) Fail(n);
  return rec;
}

void TmtbRecMgr::Prefetch(int32_t n) const {
  if (n >= 0 && n < slots_) cache_.Prefetch(uint64_t(n) * record_size_, static_cast<size_t>(record_size_));
}

std::span<const std::byte> TmtbRecMgr::MappedSlot(int32_t n) const {
  if (n < 0 || n >= slots_) return {};
  return cache_.MappedView(uint64_t(n) * record_size_, static_cast<size_t>(record_size_));
}

bool TmtbRecMgr::IsFree(int32_t n) {
  if (n < 0 || n >= slots_) Fail(n);
  const std::span<const std::byte> rec = cache_.View(uint64_t(n) * record_size_, static_cast<size_t>(record_size_));
  if (rec.empty()) Fail(n);
  return FreeRecord::IsFree(rec);
}

void TmtbRecMgr::Write(int32_t n, std::span<const std::byte> data) {
  if (n < 0 || n >= slots_) Fail(n);
  if (!cache_.Write(uint64_t(n) * record_size_, data.first(record_size_))) Fail(n);
}

void TmtbRecMgr::WriteFree(int32_t n, int32_t next) {
  Bytes rec(record_size_);
  FreeRecord::EncodeTo(rec, next);
  Write(n, rec);
}

std::vector<int32_t> TmtbRecMgr::Grow() {
  // Grow appends at slots_ * record_size_, so a file whose size no longer matches the count is
  // refused until Reload counts again.
  if (FileSlots() != static_cast<uint64_t>(slots_)) throw EMiniTbRecMgrError(kMsgMtdIo);
  if (slots_ > 0x7fffffff - kGrowth) throw EMiniTbRecMgrError(kMsgMtdIo);
  Bytes block(static_cast<size_t>(record_size_) * kGrowth);
  std::vector<int32_t> added;
  for (int i = 0; i < kGrowth; ++i) {
    const int32_t n = slots_ + i;
    // Each new slot links to the next and the last ends the chain: with slots_ 30, slots 30 to 38
    // point to 31 to 39 and slot 39 holds -1.
    FreeRecord::EncodeTo(std::span(block).subspan(size_t(i) * record_size_, record_size_),
                         i + 1 < kGrowth ? n + 1 : -1);
    added.push_back(n);
  }
  // All kGrowth slots go out in one write, and slots_ grows only after that write succeeds.
  if (!cache_.Write(uint64_t(slots_) * record_size_, block)) throw EMiniTbRecMgrError(kMsgMtdIo);
  slots_ += kGrowth;
  return added;
}

void TmtbRecMgr::TruncateTo(int32_t slots) {
  if (!cache_.Truncate(uint64_t(slots) * record_size_)) throw EMiniTbRecMgrError(kMsgMtdIo);
  slots_ = slots;
}

void TmtbRecMgr::Reload() {
  cache_.Clear();
  const uint64_t slots = FileSlots();
  if (slots > 0x7fffffff) throw EMiniTbRecMgrError(kMsgMtdIo);
  slots_ = static_cast<int32_t>(slots);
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
