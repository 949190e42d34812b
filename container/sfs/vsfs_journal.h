// The rollback journal of a container's logical stream. A change to the container is a run of
// page writes (data, page maps, bitmaps, directory, header) that only together leave it whole.
// Before the first of them touches bytes the stream held when the change began, those bytes go to
// a journal file next to the container ("<container>-journal"); growth needs no copy, only the size
// the stream had. Committing deletes the journal. A journal found on open belongs to a change that
// never finished: putting its bytes back and cutting the stream to the recorded size restores the
// container exactly as it was before that change.
//
// The journal's bytes, and its name in the folder, reach the disk before any byte they protect is
// overwritten; a commit makes the container's bytes durable before the journal goes.
//
// Journal file: a 32-byte header, then records. Both carry a CRC-32, so a header or record that a
// killed process left half-written is recognised; it was written before the bytes it protects
// were touched, so ignoring it is right.
//   header:  "HVJOURNL", u32 version 1, u32 block size, i64 stream size at the start,
//            u32 CRC-32 of the 24 bytes before it, u32 zero
//   record:  i64 stream offset, u32 length, u32 CRC-32 of offset, length and data, then the data
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/file.h"

namespace hv {

class TVSFSJournal {
 public:
  static constexpr int64_t kBlockSize = 4096;  // the unit in which earlier bytes are kept
  static constexpr size_t kHeaderSize = 32;
  static constexpr size_t kRecordHeaderSize = 16;
  static constexpr size_t kBatchBytes = size_t{1} << 20;

  struct Record {
    int64_t offset = 0;
    std::vector<std::byte> data;
  };
  // What a journal left behind holds.
  struct Contents {
    int64_t original_size = 0;
    std::vector<Record> records;
  };

  // Reads stream bytes [offset, offset + out.size()) as they are now.
  using ReadStream = std::function<void(int64_t offset, std::span<std::byte> out)>;

  TVSFSJournal(Env& env, std::string path);
  ~TVSFSJournal();
  TVSFSJournal(const TVSFSJournal&) = delete;
  TVSFSJournal& operator=(const TVSFSJournal&) = delete;

  const std::string& Path() const { return path_; }
  bool Active() const { return file_ != nullptr; }
  int64_t OriginalSize() const { return original_size_; }

  struct Range {
    int64_t offset = 0;
    int64_t count = 0;
  };

  // Before bytes [offset, offset + count) of a stream now stream_size long change: starts the
  // journal when none is active and copies every block of the range that lies inside the size at
  // the start and has not been copied yet. Raises EVSFSError when the journal cannot be written;
  // then the stream must not be touched.
  void Protect(int64_t offset, int64_t count, int64_t stream_size, const ReadStream& read);
  // The same for several ranges at once, made durable together: a write that covers scattered
  // pages waits for the disk once, not once per page.
  void Protect(std::span<const Range> ranges, int64_t stream_size, const ReadStream& read);
  // The change is complete: the journal goes.
  void Commit();
  // Lets go of the journal file and leaves it on disk (to be rolled back from there).
  void Abandon();

  // A journal on disk, or none (absent, or not even its header was written whole).
  static bool Exists(Env& env, const std::string& path);
  static bool Load(Env& env, const std::string& path, Contents& out);
  static void Remove(Env& env, const std::string& path);

 private:
  void Start(int64_t stream_size);
  void Append(std::span<const std::byte> bytes);
  // Flushes what was appended, and the folder entry of a new journal.
  void MakeDurable();

  Env& env_;
  std::string path_;
  std::unique_ptr<File> file_;
  uint64_t end_ = 0;
  uint64_t durable_end_ = 0;  // flushed up to here
  bool entry_durable_ = false;
  int64_t original_size_ = 0;
  std::set<int64_t> saved_blocks_;
  std::vector<std::byte> batch_;  // records on their way to the file
};

}  // namespace hv
