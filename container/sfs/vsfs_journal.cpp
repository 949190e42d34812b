/*
 * Keeps a rollback journal for a byte stream: before blocks of the stream change, their bytes as
 * they were when the journal started are appended as checksummed records, after a header holding
 * the original stream size. The first Protect with a real range starts the file; each Protect
 * appends records for blocks not yet saved and makes them durable before it returns. Commit
 * deletes the file, Abandon only closes it, and Load reads a left-over file back, keeping the
 * valid records up to the first damaged one.
 */
#include "container/sfs/vsfs_journal.h"

#include <algorithm>
#include <cstring>

#include "container/sfs/format.h"
#include "container/crypto/vault_cipher.h"
#include "platform/byte_order.h"

namespace hv {
namespace {

constexpr char kMagic[8] = {'H', 'V', 'J', 'O', 'U', 'R', 'N', 'L'};
constexpr uint32_t kVersion = 1;
// A record longer than this is damage, not something this journal wrote.
constexpr uint32_t kMaxRecordLength = 1u << 24;

// Chains two CRC32 runs so that a record's head and its data are checked as one sum.
uint32_t Crc(std::span<const std::byte> a, std::span<const std::byte> b = {}) {
  return CRC32(CRC32(0, a), b);
}

}  // namespace

TVSFSJournal::TVSFSJournal(Env& env, std::string path) : env_(env), path_(std::move(path)) {}

TVSFSJournal::~TVSFSJournal() = default;

void TVSFSJournal::Start(int64_t stream_size) {
  std::error_code ec;
  // Create-always replaces any earlier journal at this path.
  file_ = env_.Open(path_, FileAccess::kReadWrite, FileShare::kExclusive, FileCreation::kCreateAlways, ec);
  if (!file_) throw EVSFSError("TVSFSJournal - cannot create \"" + path_ + "\": " + ec.message());
  // Every counter restarts: end_ is the next write offset, durable_end_ the flushed end, and
  // original_size_ the size a rollback cuts back to.
  end_ = 0;
  durable_end_ = 0;
  entry_durable_ = false;
  original_size_ = stream_size;
  saved_blocks_.clear();
  // Header layout: 8-byte magic, version at 8, block size at 12, stream size at 16, and a CRC of
  // those 24 bytes at 24.
  std::byte head[kHeaderSize] = {};
  std::memcpy(head, kMagic, 8);
  StoreU32(head + 8, kVersion);
  StoreU32(head + 12, static_cast<uint32_t>(kBlockSize));
  StoreU64(head + 16, static_cast<uint64_t>(stream_size));
  StoreU32(head + 24, Crc(std::span(head, 24)));
  try {
    Append(head);
  } catch (...) {
    // A journal whose header failed to write is closed and deleted before the error passes on.
    file_.reset();
    env_.Delete(path_, ec);
    throw;
  }
}

void TVSFSJournal::Append(std::span<const std::byte> bytes) {
  std::error_code ec;
  if (!file_->WriteAt(end_, bytes, ec)) {
    throw EVSFSError("TVSFSJournal - cannot write \"" + path_ + "\": " + ec.message());
  }
  end_ += bytes.size();
}

void TVSFSJournal::Protect(int64_t offset, int64_t count, int64_t stream_size, const ReadStream& read) {
  const Range range{offset, count};
  Protect(std::span(&range, 1), stream_size, read);
}

void TVSFSJournal::Protect(std::span<const Range> ranges, int64_t stream_size, const ReadStream& read) {
  // Ranges with no positive count change nothing, so such a call creates no journal.
  if (std::none_of(ranges.begin(), ranges.end(), [](const Range& r) { return r.count > 0; })) return;
  // The journal starts at the first real change, so original_size_ is the stream size before it.
  if (!file_) Start(stream_size);
  std::set<int64_t> blocks;  // copied by this call
  // Records go out in pieces of about kBatchBytes through one reused buffer: a large write (a
  // whole file rewritten) neither grows a copy of all it replaces nor zero-fills one.
  batch_.clear();
  for (const Range& range : ranges) {
    if (range.count <= 0) continue;
    // Only bytes below the original size are copied: a rollback cuts the stream back to that size,
    // so growth needs no copy.
    const int64_t end = std::min(range.offset + range.count, original_size_);
    for (int64_t block = std::max<int64_t>(range.offset, 0) / kBlockSize; block * kBlockSize < end; ++block) {
      // A block saved by an earlier call, or listed twice in this one, is copied only once, so
      // each block keeps the bytes it had when first protected.
      if (saved_blocks_.count(block) || !blocks.insert(block).second) continue;
      const int64_t at = block * kBlockSize;
      // The last block can be short: with 4096-byte blocks and an original size of 10000, block 2
      // at 8192 holds 1808 bytes.
      const int64_t length = std::min(kBlockSize, original_size_ - at);
      // The batch goes out before it would pass kBatchBytes, but a record is always added to an
      // empty batch, so a record larger than the limit still gets written.
      if (batch_.size() + kRecordHeaderSize + static_cast<size_t>(length) > kBatchBytes && !batch_.empty()) {
        Append(batch_);
        batch_.clear();
      }
      const size_t base = batch_.size();
      batch_.resize(base + kRecordHeaderSize + static_cast<size_t>(length));
      std::byte* rec = batch_.data() + base;
      // Record layout: offset at 0, length at 8, a CRC at 12 over those 12 bytes and the data, and
      // the data from kRecordHeaderSize on. The stream bytes are read straight into the batch
      // before the CRC is taken.
      StoreU64(rec, static_cast<uint64_t>(at));
      StoreU32(rec + 8, static_cast<uint32_t>(length));
      read(at, std::span(rec + kRecordHeaderSize, static_cast<size_t>(length)));
      StoreU32(rec + 12, Crc(std::span(rec, 12), std::span(rec + kRecordHeaderSize, static_cast<size_t>(length))));
    }
  }
  if (!batch_.empty()) Append(batch_);
  // The header (the size to cut back to) counts even for a change that only grows the stream.
  if (end_ != durable_end_) MakeDurable();
  // Blocks count as saved only once they are durable, so a throw above leaves them to be copied
  // again on the next call.
  saved_blocks_.insert(blocks.begin(), blocks.end());
}

void TVSFSJournal::MakeDurable() {
  std::error_code ec;
  if (!file_->Flush(ec)) throw EVSFSError("TVSFSJournal - cannot write \"" + path_ + "\": " + ec.message());
  durable_end_ = end_;
  // The folder is synced only once for each journal file, after its first flush.
  if (entry_durable_) return;
  // A journal whose name a power cut loses puts nothing back.
  const size_t slash = path_.find_last_of('/');
  // The folder is the path up to and including its last slash, or the current folder when there is
  // no slash.
  const std::string dir = slash == std::string::npos ? std::string(".") : path_.substr(0, slash + 1);
  if (!env_.SyncDirectory(dir, ec)) {
    throw EVSFSError("TVSFSJournal - cannot write the folder of \"" + path_ + "\": " + ec.message());
  }
  entry_durable_ = true;
}

void TVSFSJournal::Commit() {
  if (!file_) return;
  // The file is closed before it is deleted; assigning a fresh buffer releases the batch memory.
  file_.reset();
  batch_ = {};
  saved_blocks_.clear();
  Remove(env_, path_);
}

void TVSFSJournal::Abandon() {
  // The file stays on disk, so a later Load still finds what it held.
  file_.reset();
  saved_blocks_.clear();
}

bool TVSFSJournal::Exists(Env& env, const std::string& path) { return env.Attributes(path).exists; }

void TVSFSJournal::Remove(Env& env, const std::string& path) {
  std::error_code ec;
  // A failed delete is an error only when the file is still there, so a missing journal counts as
  // removed.
  if (!env.Delete(path, ec) && env.Attributes(path).exists) {
    throw EVSFSError("TVSFSJournal - cannot delete \"" + path + "\": " + ec.message());
  }
}

bool TVSFSJournal::Load(Env& env, const std::string& path, Contents& out) {
  out = Contents{};
  std::error_code ec;
  std::unique_ptr<File> file = env.Open(path, FileAccess::kRead, FileShare::kDenyNone, FileCreation::kOpenExisting, ec);
  if (!file) return false;
  const uint64_t size = file->Size(ec);
  // The whole file is read at once; a short read fails the load.
  std::vector<std::byte> all(static_cast<size_t>(size));
  if (file->ReadAt(0, all, ec) != all.size()) return false;
  // The size check comes first, so the other header fields are read only from a buffer long enough
  // to hold them.
  if (all.size() < kHeaderSize || std::memcmp(all.data(), kMagic, 8) != 0 || LoadU32(all.data() + 8) != kVersion ||
      LoadU32(all.data() + 24) != Crc(std::span(all.data(), 24))) {
    return false;
  }
  out.original_size = LoadI64(all.data() + 16);
  if (out.original_size < 0) return false;
  size_t at = kHeaderSize;
  // Records are taken until one is cut short, too long, fails its CRC or has a negative offset.
  // The ones before it are kept and Load still succeeds, so a tail torn mid-append is dropped.
  while (at + kRecordHeaderSize <= all.size()) {
    const std::byte* rec = all.data() + at;
    const uint32_t length = LoadU32(rec + 8);
    // The loop condition keeps at + kRecordHeaderSize within the size, so this subtraction cannot
    // wrap.
    if (length > kMaxRecordLength || all.size() - at - kRecordHeaderSize < length) break;
    const std::span data(rec + kRecordHeaderSize, length);
    if (LoadU32(rec + 12) != Crc(std::span(rec, 12), data)) break;
    const int64_t offset = LoadI64(rec);
    if (offset < 0) break;
    out.records.push_back(Record{offset, std::vector<std::byte>(data.begin(), data.end())});
    at += kRecordHeaderSize + length;
  }
  return true;
}

}  // namespace hv
