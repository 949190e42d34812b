#include "database/buffer_log.h"

#include <algorithm>
#include <string>

#include "container/file/vault_file_manage.h"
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
  if (newest_.empty()) return nullptr;  // the usual case when reading
  const auto it = newest_.find(record_no);
  return it == newest_.end() ? nullptr : &entries_[it->second].bytes;
}

bool TvtBufferLogArray::AnyPending(int32_t first, int32_t count) const {
  if (newest_.empty() || count <= 0) return false;
  // Appends log records past every record read while they are pending: the range usually lies
  // wholly before the first (or after the last) pending record.
  if (int64_t{first} + count <= newest_.begin()->first || first > newest_.rbegin()->first) return false;
  const auto it = newest_.lower_bound(first);
  return it != newest_.end() && int64_t{it->first} < int64_t{first} + count;
}

bool TvtBufferLogArray::ThresholdReached(uint64_t now_ms) const {
  if (entries_.empty()) return false;
  return bytes_ >= byte_limit_ || entries_.size() >= kMaxEntries ||
         now_ms - entries_.front().time_ms > kMaxAgeMs;
}

namespace {

// Writes that continue where the previous write to the same file ended are joined, so a burst
// of appended records and BLOB blocks goes out in a few large writes. Each file still gets its
// bytes in the order they were logged, which is all the result depends on.
class CoalescedWriter {
 public:
  static constexpr size_t kMaxRun = 1 << 20;

  CoalescedWriter(TAbstractFile* file, bool blob) : file_(file), blob_(blob) {}

  void Add(int64_t pos, const std::byte* data, size_t size) {
    if (!run_.empty() && (pos != start_ + static_cast<int64_t>(run_.size()) || run_.size() >= kMaxRun)) {
      Write();
    }
    if (run_.empty()) start_ = pos;
    run_.insert(run_.end(), data, data + size);
  }

  void Write() {
    if (run_.empty()) return;
    file_->SetPosition(static_cast<int32_t>(start_));
    const int32_t count = static_cast<int32_t>(run_.size());
    if (!blob_) {
      file_->WriteBuffer(run_.data(), count);
    } else if (const int32_t written = file_->Write(run_.data(), count); written != count) {
      Fail(written, count);
    }
    run_.clear();
  }

  // A write that cannot get its room fails as the write itself would have.
  void Reserve(int64_t pos, size_t size) {
    if (file_->Reserve(static_cast<int32_t>(pos), static_cast<int32_t>(size))) return;
    if (!blob_) throw EVaultFileError("TAbstractFile.WriteBuffer - Stream write error");
    Fail(0, static_cast<int32_t>(size));
  }

 private:
  [[noreturn]] static void Fail(int32_t written, int32_t count) {
    throw EVaultError("TvtBufferLogArray.FlushBuffers - error writing data to blob file, xx = " +
                      std::to_string(written) + ", bc = " + std::to_string(count));
  }

  TAbstractFile* file_;
  bool blob_;
  int64_t start_ = 0;
  std::vector<std::byte> run_;
};

}  // namespace

template <class Visit>
void TvtBufferLogArray::ForEachWrite(Visit visit) const {
  for (const Entry& e : entries_) {
    if (e.kind == 0) {
      visit(dat_, data_offset_ + int64_t{e.record_no} * record_size_, e.bytes.data(), e.bytes.size());
      continue;
    }
    size_t done = 0;
    for (const BlobPart& run : e.runs) {
      const int64_t want = int64_t{run.block_count} * block_size_;
      const int64_t have = static_cast<int64_t>(e.bytes.size() - done);
      const size_t count = static_cast<size_t>(std::min(want, have));
      visit(bdf_, int64_t{run.first_block} * block_size_, e.bytes.data() + done, count);
      done += count;
    }
  }
}

void TvtBufferLogArray::Flush() {
  // The files grow in the order of the log first, so a container lays them out as it would for
  // the writes one by one; then the joined writes go out.
  CoalescedWriter records(dat_, false);
  CoalescedWriter blobs(bdf_, true);
  ForEachWrite([&](TAbstractFile* file, int64_t pos, const std::byte*, size_t size) {
    (file == dat_ ? records : blobs).Reserve(pos, size);
  });
  ForEachWrite([&](TAbstractFile* file, int64_t pos, const std::byte* data, size_t size) {
    (file == dat_ ? records : blobs).Add(pos, data, size);
  });
  records.Write();
  blobs.Write();
  Clear();
}

void TvtBufferLogArray::Clear() {
  entries_.clear();
  newest_.clear();
  bytes_ = 0;
  blob_entries_ = 0;
}

}  // namespace hv::vault
