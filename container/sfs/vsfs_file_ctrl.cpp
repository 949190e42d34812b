/*
 * Presents a chain of part files as one seekable byte stream. Each part holds a 280-byte part
 * header naming the next part, and its data follows that header. Part 0 may begin with a prefix
 * found by FindPrefix, which shifts every stream offset by prefix_. Writes, and SetSize when it
 * shrinks the stream, first call Protect so the journal saves the old bytes. Commit flushes and
 * then drops the journal, while RestoreFromJournal writes the saved bytes back. In-memory
 * containers use MemoryPart buffers that are loaded once and never written to disk.
 */
#include "container/sfs/vsfs_file_ctrl.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace hv {
namespace {

using vsfs::PartHeader;
constexpr int64_t kPartHeaderSize = static_cast<int64_t>(PartHeader::kSize);

// A part held in memory (in-memory containers): never written back to disk.
class MemoryPart final : public File {
 public:
  MemoryPart(std::string path, std::vector<std::byte> data) : path_(std::move(path)), data_(std::move(data)) {}
  // Past the end it returns 0; near the end it returns a short count.
  size_t ReadAt(uint64_t offset, std::span<std::byte> out, std::error_code&) override {
    if (offset >= data_.size()) return 0;
    const size_t n = std::min<uint64_t>(out.size(), data_.size() - offset);
    std::memcpy(out.data(), data_.data() + offset, n);
    return n;
  }
  bool WriteAt(uint64_t offset, std::span<const std::byte> data, std::error_code&) override {
    // Writing past the end grows the buffer; resize zero-fills any gap.
    if (offset + data.size() > data_.size()) data_.resize(offset + data.size());
    std::memcpy(data_.data() + offset, data.data(), data.size());
    return true;
  }
  uint64_t Size(std::error_code&) override { return data_.size(); }
  bool Truncate(uint64_t size, std::error_code&) override {
    data_.resize(size);
    return true;
  }
  bool Flush(std::error_code&) override { return true; }
  const std::string& Path() const override { return path_; }

 private:
  std::string path_;
  std::vector<std::byte> data_;
};

// Keeps the trailing slash so dir + name forms a path. With no slash the result is empty, which
// means the current directory.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

PartHeader ReadPartHeader(File& file, int64_t offset, bool& ok) {
  std::array<std::byte, PartHeader::kSize> raw{};
  std::error_code ec;
  // ok is true only when all 280 bytes were read. The bytes are decoded either way, so callers
  // must check ok.
  ok = file.ReadAt(static_cast<uint64_t>(offset), raw, ec) == raw.size();
  return PartHeader::DecodeFrom(raw);
}

}  // namespace

int64_t ChooseMaxPartSize(Env& env, const std::string& path) {
  // The volume is looked up for the container's directory, or "." when the path has none.
  const VolumeInfo volume = env.Volume(DirectoryOf(path).empty() ? std::string(".") : DirectoryOf(path));
  const std::string& fs = volume.file_system;
  // File systems whose files may grow as large as the format allows.
  static const char* const kLarge[] = {"ext2", "ext3", "ext4", "xfs", "btrfs", "zfs", "f2fs", "jfs",
                                       "reiserfs", "nilfs2", "bcachefs", "tmpfs", "overlay", "ntfs",
                                       "ntfs3", "fuseblk", "exfat", "nfs", "nfs4", "cifs", "smb2", "ceph"};
  for (const char* name : kLarge) {
    if (fs == name) return 0x7FFFFFFFFFFFFFFE;
  }
  if (fs == "vfat") return 0xFFFFFFFF;  // FAT32
  // On UDF the size is the volume's free space, capped at the same largest value as above.
  if (fs == "udf") return static_cast<int64_t>(std::min<uint64_t>(volume.free_bytes, 0x7FFFFFFFFFFFFFFE));
  return 0x7FFFFFFF;  // FAT16, FAT, CD file systems, anything unknown
}

TVSFSHugeFile::TVSFSHugeFile(Env& env, std::string file_name, int64_t max_part_size, bool read_only,
                             bool exclusive, bool in_memory)
    : env_(env),
      file_name_(std::move(file_name)),
      max_part_size_(max_part_size),
      read_only_(read_only),
      exclusive_(exclusive),
      in_memory_(in_memory) {}

// Close commits and flushes. Its exceptions are swallowed so destruction never throws.
TVSFSHugeFile::~TVSFSHugeFile() {
  try {
    Close();
  } catch (...) {
  }
}

std::vector<std::string> TVSFSHugeFile::PartPaths() const {
  std::vector<std::string> paths;
  for (const Part& p : parts_) paths.push_back(p.path);
  return paths;
}

std::unique_ptr<File> TVSFSHugeFile::OpenPartFile(const std::string& path, FileCreation creation,
                                                  std::error_code& ec) {
  const bool create = creation == FileCreation::kCreateAlways;
  // Creating in memory starts with an empty buffer and touches no disk file.
  if (in_memory_ && create) return std::make_unique<MemoryPart>(path, std::vector<std::byte>());
  // Read-only affects only opening existing parts; created parts are always writable.
  const FileAccess access = (read_only_ && !create) ? FileAccess::kRead : FileAccess::kReadWrite;
  const FileShare share = exclusive_ ? FileShare::kExclusive : FileShare::kDenyNone;
  if (!in_memory_) return env_.Open(path, access, share, creation, ec);
  // In memory: load the disk file whole; later changes stay in memory.
  std::unique_ptr<File> disk = env_.Open(path, FileAccess::kRead, FileShare::kDenyNone, creation, ec);
  if (!disk) return nullptr;
  // The whole disk file is read. Any error or short read gives nullptr.
  std::vector<std::byte> data(disk->Size(ec));
  if (ec || disk->ReadAt(0, data, ec) != data.size()) return nullptr;
  return std::make_unique<MemoryPart>(path, std::move(data));
}

int64_t TVSFSHugeFile::FindPrefix(File& file, int64_t file_size) {
  // The first offset where a part header starts that is followed by a container header.
  constexpr int64_t kNeed = kPartHeaderSize + 8;
  constexpr size_t kChunk = 1 << 16;
  // Each window reads kNeed bytes past its chunk, so a match straddling a chunk boundary is still
  // seen. i < kChunk keeps an offset from being tested twice.
  std::vector<std::byte> buf(kChunk + kNeed);
  std::error_code ec;
  for (int64_t base = 0; base + kNeed <= file_size; base += kChunk) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(kChunk + kNeed, file_size - base));
    const size_t got = file.ReadAt(static_cast<uint64_t>(base), std::span(buf.data(), want), ec);
    for (size_t i = 0; i + kNeed <= got && i < kChunk; ++i) {
      if (std::memcmp(buf.data() + i, vsfs::kPartSignature.data(), 8) == 0 &&
          std::memcmp(buf.data() + i + kPartHeaderSize, vsfs::kHeaderSignature.data(), 8) == 0) {
        return base + static_cast<int64_t>(i);
      }
    }
    if (got < want) break;
  }
  // With no match the part header is taken to start at offset 0.
  return 0;
}

bool TVSFSHugeFile::InternalOpen(bool create) {
  if (open_) throw EVSFSError("TVSFSHugeFile.InternalOpen - File is already open.");
  if (!parts_.empty() && !in_memory_) throw EVSFSError("TVSFSHugeFile.InternalOpen - File was not closed.");
  // Reopening an in-memory container keeps the buffers, which Close left in place.
  if (in_memory_ && !parts_.empty() && !create) {
    // Reopening an in-memory container uses the buffers as they are.
  } else if (create) {
    // A leftover journal belongs to the old contents and must not be replayed over the new
    // container.
    if (!in_memory_ && TVSFSJournal::Exists(env_, JournalPath())) TVSFSJournal::Remove(env_, JournalPath());
    // A negative part size means it is chosen from the volume's file system.
    if (max_part_size_ < 0) max_part_size_ = ChooseMaxPartSize(env_, file_name_);
    if (max_part_size_ < vsfs::kMinPartSize) {
      throw EVSFSError("File part size is too small. Minimal part size is " + std::to_string(vsfs::kMinPartSize));
    }
    if (!in_memory_) DeleteExistingChain();
    parts_.clear();
    prefix_ = 0;
    size_ = 0;
    AddPartFile();
  } else {
    // A read-only open cannot replay the journal itself, so a writable instance is opened first to
    // roll back the unfinished change.
    if (!in_memory_ && read_only_ && TVSFSJournal::Exists(env_, JournalPath())) RecoverForReadOnlyOpen();
    std::error_code ec;
    std::unique_ptr<File> first = OpenPartFile(file_name_, FileCreation::kOpenExisting, ec);
    if (!first) return false;
    const int64_t first_size = static_cast<int64_t>(first->Size(ec));
    prefix_ = FindPrefix(*first, first_size);
    bool ok = false;
    const PartHeader header = ReadPartHeader(*first, prefix_, ok);
    // A part size below the minimum (or beyond what offsets can address) cannot be a container.
    if (!ok || !header.has_signature || header.max_part_size < static_cast<uint64_t>(vsfs::kMinPartSize) ||
        header.max_part_size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return false;
    }
    max_part_size_ = static_cast<int64_t>(header.max_part_size);
    parts_.push_back(Part{file_name_, std::move(first), first_size});
    const std::string dir = DirectoryOf(file_name_);
    PartHeader current = header;
    // Only bare names (no slash) are followed, in the first part's directory. The chain ends at a
    // part that is missing, unreadable, unsigned or already held.
    while (current.has_signature && parts_.back().size >= kPartHeaderSize && !current.next_name.empty() &&
           current.next_name.find('/') == std::string::npos) {
      const std::string path = dir + current.next_name;
      std::unique_ptr<File> next = OpenPartFile(path, FileCreation::kOpenExisting, ec);
      if (!next) break;
      const PartHeader next_header = ReadPartHeader(*next, 0, ok);
      if (!ok || !next_header.has_signature) break;
      // A chain that names a part it already holds ends there.
      if (std::any_of(parts_.begin(), parts_.end(), [&](const Part& p) { return p.path == path; })) break;
      const int64_t next_size = static_cast<int64_t>(next->Size(ec));
      parts_.push_back(Part{path, std::move(next), next_size});
      current = next_header;
    }
  }
  // The size is the sum of the data areas minus the prefix. For example, parts of 1280 and 780
  // bytes with no prefix give 1000 + 500 = 1500.
  int64_t total = -prefix_;
  for (const Part& p : parts_) total += std::max<int64_t>(p.size - kPartHeaderSize, 0);
  size_ = std::max<int64_t>(total, 0);
  position_ = 0;
  open_ = true;
  // Only writable disk containers keep a journal, and a leftover journal is replayed right after
  // opening.
  if (!in_memory_ && !read_only_) {
    journal_ = std::make_unique<TVSFSJournal>(env_, JournalPath());
    if (!create && TVSFSJournal::Exists(env_, JournalPath())) RestoreFromJournal();
  }
  return true;
}

void TVSFSHugeFile::RecoverForReadOnlyOpen() {
  // Part size -1 and not in memory. Its InternalOpen replays the journal, and its destructor
  // closes it again.
  TVSFSHugeFile writable(env_, file_name_, -1, false, exclusive_, false);
  bool opened = false;
  try {
    opened = writable.InternalOpen(false);
  } catch (const EVSFSError&) {
  }
  if (!opened) {
    throw EVSFSError("TVSFSHugeFile.InternalOpen - an unfinished change of \"" + file_name_ +
                     "\" must be rolled back, but the container cannot be opened for writing.");
  }
}

void TVSFSHugeFile::RestoreFromJournal() {
  TVSFSJournal::Contents contents;
  if (TVSFSJournal::Load(env_, JournalPath(), contents)) {
    // restoring_ turns Protect off so the replay does not journal itself. It is cleared before any
    // exception is rethrown.
    restoring_ = true;
    try {
      for (const TVSFSJournal::Record& r : contents.records) {
        Seek(r.offset, 0);
        WriteBuffer(r.data.data(), static_cast<int64_t>(r.data.size()));
      }
      // The original size is restored after the records, then flushed before the journal is
      // removed.
      SetSize(contents.original_size);
      Flush();
    } catch (...) {
      restoring_ = false;
      throw;
    }
    restoring_ = false;
  }
  // The journal is removed even when Load returns false.
  TVSFSJournal::Remove(env_, JournalPath());
  position_ = 0;
}

void TVSFSHugeFile::Protect(int64_t offset, int64_t count) {
  const TVSFSJournal::Range range{offset, count};
  Protect(std::span(&range, 1));
}

void TVSFSHugeFile::Protect(std::span<const TVSFSJournal::Range> ranges) {
  if (!journal_ || restoring_) return;
  // The old bytes are fetched through Read at the requested offset, and position_ is restored
  // afterwards. The current size_ is passed along with them.
  journal_->Protect(ranges, size_, [this](int64_t at, std::span<std::byte> out) {
    const int64_t saved = position_;
    position_ = at;
    const int64_t got = Read(out.data(), static_cast<int64_t>(out.size()));
    position_ = saved;
    if (got != static_cast<int64_t>(out.size())) throw EVSFSError("TVSFSHugeFile.Read - Stream read error.");
  });
}

void TVSFSHugeFile::Commit() {
  if (!journal_) return;
  // The change reaches the disk before the journal that could undo it goes.
  if (journal_->Active()) Flush();
  journal_->Commit();
}

void TVSFSHugeFile::Rollback() {
  if (!journal_ || !journal_->Active()) return;
  // The journal is abandoned before the saved bytes are written back.
  journal_->Abandon();
  RestoreFromJournal();
}

void TVSFSHugeFile::DeleteExistingChain() {
  std::error_code ec;
  std::string path = file_name_;
  std::unique_ptr<File> file = env_.Open(path, FileAccess::kRead, FileShare::kDenyNone, FileCreation::kOpenExisting, ec);
  if (!file) return;
  bool ok = false;
  PartHeader header = ReadPartHeader(*file, 0, ok);
  file.reset();
  env_.Delete(path, ec);
  // seen stops a chain that names a part twice. Only bare names in the first part's directory are
  // followed, as when opening.
  std::vector<std::string> seen{path};
  const std::string dir = DirectoryOf(file_name_);
  while (ok && header.has_signature && !header.next_name.empty() && header.next_name.find('/') == std::string::npos) {
    path = dir + header.next_name;
    if (std::find(seen.begin(), seen.end(), path) != seen.end()) break;
    seen.push_back(path);
    file = env_.Open(path, FileAccess::kRead, FileShare::kDenyNone, FileCreation::kOpenExisting, ec);
    if (!file) break;
    header = ReadPartHeader(*file, 0, ok);
    file.reset();
    if (!ok || !header.has_signature) break;
    env_.Delete(path, ec);
  }
}

void TVSFSHugeFile::Close() {
  // Closing keeps what was written; only Rollback (or a kill before the commit) undoes it.
  Commit();
  journal_.reset();
  // In-memory parts stay so the container can be reopened from its buffers.
  if (!in_memory_) parts_.clear();
  open_ = false;
  size_ = 0;
  position_ = 0;
}

void TVSFSHugeFile::WritePartHeader(size_t part, const std::string& next_name) {
  PartHeader header;
  // Every part header carries the same maximum part size.
  header.max_part_size = static_cast<uint64_t>(max_part_size_);
  header.next_name = next_name;
  std::array<std::byte, PartHeader::kSize> raw{};
  header.EncodeTo(raw);
  std::error_code ec;
  Part& p = parts_[part];
  const int64_t offset = HeaderOffset(part);
  if (!p.file->WriteAt(static_cast<uint64_t>(offset), raw, ec)) {
    throw EVSFSError("TVSFSAbstractFile.WriteBuffer - Stream write error");
  }
  // The part's recorded size grows to cover its header.
  p.size = std::max<int64_t>(p.size, offset + kPartHeaderSize);
}

void TVSFSHugeFile::SetPartSize(size_t part, int64_t size) {
  std::error_code ec;
  Part& p = parts_[part];
  if (!p.file->Truncate(static_cast<uint64_t>(size), ec)) {
    throw EVSFSError("TVSFSHugeFile.SetSize - " + ec.message());
  }
  p.size = size;
}

void TVSFSHugeFile::AddPartFile() {
  const size_t index = parts_.size();
  std::string path = file_name_;
  if (index > 0) {
    // Parts after the first are named by appending an index and skipping names already in use. For
    // example, part 2 of "box.vsf" becomes "box.vsf2", or "box.vsf3" if that exists.
    for (size_t k = index;; ++k) {
      path = file_name_ + std::to_string(k);
      if (!env_.Attributes(path).exists) break;
    }
  }
  std::error_code ec;
  std::unique_ptr<File> file = OpenPartFile(path, FileCreation::kCreateAlways, ec);
  if (!file) throw EVSFSError("Cannot create file \"" + path + "\"");
  parts_.push_back(Part{path, std::move(file), 0});
  // The new part ends the chain, and the part before it is rewritten to name it.
  WritePartHeader(index, std::string());
  if (index > 0) WritePartHeader(index - 1, BaseNameOf(path));
}

void TVSFSHugeFile::DeleteLastPartFile() {
  // Part 0 is never deleted.
  if (parts_.size() < 2) throw EVSFSError("TVSFSHugeFile.DeleteLastPartFile - No parts to delete.");
  Part last = std::move(parts_.back());
  parts_.pop_back();
  std::error_code ec;
  last.file.reset();
  if (!in_memory_) env_.Delete(last.path, ec);
  // The new last part gets an empty next name.
  WritePartHeader(parts_.size() - 1, std::string());
}

// Origin 0 counts from the start, 1 from the current position and 2 from the end; any other origin
// leaves the position unchanged. Only origin 0 rejects a negative result. Read then throws on it,
// and Write returns 0.
int64_t TVSFSHugeFile::Seek(int64_t offset, int origin) {
  int64_t target = position_;
  switch (origin) {
    case 0:
      if (offset < 0) throw EVSFSError("TVSFSHugeFile.Seek - Offset < 0 from file beginning.");
      target = offset;
      break;
    case 1: target = position_ + offset; break;
    case 2: target = size_ + offset; break;
    default: break;
  }
  position_ = target;
  return position_;
}

int64_t TVSFSHugeFile::Read(void* buffer, int64_t count) {
  if (position_ > size_ || position_ < 0) throw EVSFSError("TVSFSHugeFile.Read - Stream read error.");
  auto* out = static_cast<std::byte*>(buffer);
  const int64_t capacity = Capacity();
  int64_t total = 0;
  while (count > 0 && position_ < size_) {
    const int64_t logical = position_ + prefix_;
    // A stream offset maps to part q and offset r + 280 inside it. For example, with a capacity of
    // 1000 and no prefix, offset 2500 is byte 780 of part 2.
    const size_t q = static_cast<size_t>(logical / capacity);
    const int64_t r = logical % capacity;
    if (q >= parts_.size()) break;
    // Each piece is limited by the bytes asked for, the rest of the part and the rest of the
    // stream.
    const int64_t chunk = std::min({count, capacity - r, size_ - position_});
    std::error_code ec;
    const size_t got = parts_[q].file->ReadAt(static_cast<uint64_t>(r + kPartHeaderSize),
                                              std::span(out + total, static_cast<size_t>(chunk)), ec);
    total += static_cast<int64_t>(got);
    position_ += static_cast<int64_t>(got);
    count -= static_cast<int64_t>(got);
    // A short read ends the loop; the caller sees the smaller total.
    if (static_cast<int64_t>(got) < chunk) break;
  }
  return total;
}

void TVSFSHugeFile::ReadBuffer(void* buffer, int64_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EVSFSError("TVSFSHugeFile.ReadBuffer - Stream read error");
}

int64_t TVSFSHugeFile::Write(const void* buffer, int64_t count) {
  if (count <= 0 || position_ < 0) return 0;
  // Writing past the end first extends the stream, which can add parts. If the size did not reach
  // the target, nothing is written.
  if (position_ > size_) {
    const int64_t wanted = position_;
    SetSize(wanted);
    position_ = wanted;
    if (size_ != wanted) return 0;
  }
  // The old bytes are saved before any byte changes.
  Protect(position_, count);
  const auto* in = static_cast<const std::byte*>(buffer);
  const int64_t capacity = Capacity();
  int64_t total = 0;
  while (count > 0) {
    const int64_t logical = position_ + prefix_;
    const size_t q = static_cast<size_t>(logical / capacity);
    const int64_t r = logical % capacity;
    while (q >= parts_.size()) AddPartFile();
    const int64_t chunk = std::min(count, capacity - r);
    std::error_code ec;
    Part& p = parts_[q];
    const int64_t physical = r + kPartHeaderSize;
    if (!p.file->WriteAt(static_cast<uint64_t>(physical), std::span(in + total, static_cast<size_t>(chunk)), ec)) {
      // A failed part write ends the loop with a partial count, which WriteBuffer turns into an
      // exception.
      break;
    }
    p.size = std::max(p.size, physical + chunk);
    total += chunk;
    position_ += chunk;
    count -= chunk;
    size_ = std::max(size_, position_);
  }
  return total;
}

void TVSFSHugeFile::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EVSFSError("TVSFSHugeFile.WriteBuffer - Stream write error");
}

void TVSFSHugeFile::SetSize(int64_t size) {
  if (size < 0) size = 0;
  // Only shrinking journals anything: the bytes about to be cut off.
  if (size < size_) Protect(size, size_ - size);
  const int64_t capacity = Capacity();
  // k is the part that will hold the end. For example, with a capacity of 1000, no prefix and size
  // 2500, parts 0 and 1 are filled to the maximum part size and part 2 is cut to 500 + 280 = 780
  // bytes. A size of 2000 leaves part 2 with only its header.
  const size_t k = static_cast<size_t>((size + prefix_) / capacity);
  while (parts_.size() <= k) {
    SetPartSize(parts_.size() - 1, max_part_size_);
    AddPartFile();
  }
  while (parts_.size() > k + 1) DeleteLastPartFile();
  SetPartSize(k, (size + prefix_) - static_cast<int64_t>(k) * capacity + kPartHeaderSize);
  size_ = size;
  // The position moves to the new end.
  position_ = size;
}

void TVSFSHugeFile::Flush() {
  for (Part& p : parts_) {
    std::error_code ec;
    // Flush errors are ignored.
    p.file->Flush(ec);
  }
}

}  // namespace hv
