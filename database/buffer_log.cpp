#include "database/buffer_log.h"

#include <string>

#include "container/vault_file_manage.h"
#include "database/vault_exception.h"

namespace hv::vault {

TvtBufferLogArray::TvtBufferLogArray(uint64_t available_memory)
    : byte_limit_(available_memory / 20 + 1) {}

void TvtBufferLogArray::SetFiles(TAbstractFile* dat, int64_t data_offset, int record_size,
                                 TAbstractFile* bdf, int block_size) {
  dat_ = dat;
  data_offset_ = data_offset;
  record_size_ = record_size;
  bdf_ = bdf;
  block_size_ = block_size;
}

void TvtBufferLogArray::AddRecord(int32_t record_no, std::vector<std::byte> stored,
                                  uint64_t now_ms) {
  bytes_ += stored.size();
  newest_[record_no] = entries_.size();
  entries_.push_back(Entry{now_ms, 0, record_no, {}, std::move(stored)});
}

void TvtBufferLogArray::AddBlob(std::vector<BlobPart> runs, std::vector<std::byte> bytes,
                                uint64_t now_ms) {
  bytes_ += bytes.size();
  ++blob_entries_;
  entries_.push_back(Entry{now_ms, 1, 0, std::move(runs), std::move(bytes)});
}

const std::vector<std::byte>* TvtBufferLogArray::PendingRecord(int32_t record_no) const {
  const auto it = newest_.find(record_no);
  return it == newest_.end() ? nullptr : &entries_[it->second].bytes;
}

bool TvtBufferLogArray::ThresholdReached(uint64_t now_ms) const {
  if (entries_.empty()) return false;
  return bytes_ >= byte_limit_ || entries_.size() >= kMaxEntries ||
         now_ms - entries_.front().time_ms > kMaxAgeMs;
}

void TvtBufferLogArray::Flush() {
  for (const Entry& e : entries_) {
    if (e.kind == 0) {
      dat_->SetPosition(static_cast<int32_t>(data_offset_ + int64_t{e.record_no} * record_size_));
      dat_->WriteBuffer(e.bytes.data(), static_cast<int32_t>(e.bytes.size()));
      continue;
    }
    size_t done = 0;
    for (const BlobPart& run : e.runs) {
      const int64_t want = int64_t{run.block_count} * block_size_;
      const int64_t have = static_cast<int64_t>(e.bytes.size() - done);
      const int32_t count = static_cast<int32_t>(std::min(want, have));
      bdf_->SetPosition(static_cast<int32_t>(int64_t{run.first_block} * block_size_));
      const int32_t written = bdf_->Write(e.bytes.data() + done, count);
      if (written != count) {
        throw EVaultError(
            "TvtBufferLogArray.FlushBuffers - error writing data to blob file, xx = " +
            std::to_string(written) + ", bc = " + std::to_string(count));
      }
      done += static_cast<size_t>(count);
    }
  }
  Clear();
}

void TvtBufferLogArray::Clear() {
  entries_.clear();
  newest_.clear();
  bytes_ = 0;
  blob_entries_ = 0;
}

}  // namespace hv::vault
