#include "minitable/rec_mgr.h"

#include <algorithm>
#include <cstring>

#include "minitable/errors.h"

namespace hv::minitable {

TmtbRecMgr::TmtbRecMgr(std::unique_ptr<File> file, int record_size)
    : file_(std::move(file)), record_size_(record_size) {
  const uint64_t slots = FileSlots();
  if (slots > 0x7fffffff) throw EMiniTbRecMgrError(kMsgMtdIo);
  slots_ = static_cast<int32_t>(slots);
  size_t count = 32;
  while (count > 1 && count * (static_cast<size_t>(record_size) + 7) > 65534) count /= 2;
  cache_.resize(count);
  for (CacheSlot& s : cache_) s.data.resize(record_size);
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

void TmtbRecMgr::ReadSlot(int32_t n, std::span<std::byte> out) {
  if (n < 0 || n >= slots_) Fail(n);
  CacheSlot& slot = cache_[static_cast<size_t>(n) % cache_.size()];
  if (slot.record != n) {
    std::error_code ec;
    slot.record = -1;
    const size_t got = file_->ReadAt(uint64_t(n) * record_size_, slot.data, ec);
    if (ec || got != slot.data.size()) Fail(n);
    slot.record = n;
  }
  std::memcpy(out.data(), slot.data.data(), record_size_);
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
  CacheSlot& slot = cache_[static_cast<size_t>(n) % cache_.size()];
  slot.record = -1;
  std::error_code ec;
  if (!file_->WriteAt(uint64_t(n) * record_size_, data.first(record_size_), ec)) Fail(n);
  std::memcpy(slot.data.data(), data.data(), record_size_);
  slot.record = n;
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
  slots_ += kGrowth;
  return added;
}

void TmtbRecMgr::TruncateTo(int32_t slots) {
  std::error_code ec;
  if (!file_->Truncate(uint64_t(slots) * record_size_, ec)) throw EMiniTbRecMgrError(kMsgMtdIo);
  slots_ = slots;
  for (CacheSlot& s : cache_) {
    if (s.record >= slots) s.record = -1;
  }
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
