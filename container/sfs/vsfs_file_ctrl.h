// The container's logical byte stream, carried by one or more part files. Each part starts with a
// part header; part 0 may start at a prefix offset inside a larger file (an embedded container).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "container/sfs/format.h"
#include "container/sfs/vsfs_journal.h"
#include "platform/file.h"

namespace hv {

// The largest part file the volume holding path takes, by its file system type.
int64_t ChooseMaxPartSize(Env& env, const std::string& path);

class TVSFSHugeFile {
 public:
  // max_part_size -1 chooses by file system on create; an open takes it from part 0's header.
  TVSFSHugeFile(Env& env, std::string file_name, int64_t max_part_size, bool read_only, bool exclusive,
                bool in_memory);
  ~TVSFSHugeFile();
  TVSFSHugeFile(const TVSFSHugeFile&) = delete;
  TVSFSHugeFile& operator=(const TVSFSHugeFile&) = delete;

  // Creates a new part chain (replacing an existing container's parts) or opens the existing one.
  // Returns false when part 0 cannot be opened or carries no usable part header.
  bool InternalOpen(bool create);
  void Close();
  bool IsOpen() const { return open_; }

  int64_t Seek(int64_t offset, int origin);
  int64_t Read(void* buffer, int64_t count);
  void ReadBuffer(void* buffer, int64_t count);
  int64_t Write(const void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  void SetSize(int64_t size);
  int64_t Size() const { return size_; }
  int64_t Position() const { return position_; }
  void Flush();

  // Changes are kept undoable in the rollback journal (writable containers on disk): Commit (or
  // Close) ends the change made since the last commit, Rollback undoes it. An open of a container whose last
  // change never finished rolls it back first, also for a read-only open (through a writable one).
  void Commit();
  void Rollback();
  bool HasUncommittedChange() const { return journal_ && journal_->Active(); }
  // Keeps what the ranges hold now in the journal, with one wait for the disk for all of them,
  // before a run of writes over them (writes protect what they cover themselves as well).
  void Protect(std::span<const TVSFSJournal::Range> ranges);
  std::string JournalPath() const { return file_name_ + "-journal"; }

  const std::string& FileName() const { return file_name_; }
  int64_t MaxPartSize() const { return max_part_size_; }
  int64_t Prefix() const { return prefix_; }
  size_t PartCount() const { return parts_.size(); }
  std::vector<std::string> PartPaths() const;

 private:
  struct Part {
    std::string path;
    std::unique_ptr<File> file;
    int64_t size = 0;  // physical size
  };

  int64_t Capacity() const { return max_part_size_ - static_cast<int64_t>(vsfs::PartHeader::kSize); }
  int64_t HeaderOffset(size_t part) const { return part == 0 ? prefix_ : 0; }
  std::unique_ptr<File> OpenPartFile(const std::string& path, FileCreation creation, std::error_code& ec);
  void WritePartHeader(size_t part, const std::string& next_name);
  void SetPartSize(size_t part, int64_t size);
  void AddPartFile();
  void DeleteLastPartFile();
  void DeleteExistingChain();
  int64_t FindPrefix(File& file, int64_t file_size);
  // Before stream bytes [offset, offset + count) change.
  void Protect(int64_t offset, int64_t count);
  // Puts back what the journal on disk holds and removes it.
  void RestoreFromJournal();
  // A journal left by a killed change, rolled back through a writable open of the container.
  void RecoverForReadOnlyOpen();

  Env& env_;
  std::string file_name_;
  int64_t max_part_size_;
  bool read_only_;
  bool exclusive_;
  bool in_memory_;
  bool open_ = false;
  int64_t prefix_ = 0;
  int64_t size_ = 0;
  int64_t position_ = 0;
  std::vector<Part> parts_;
  std::unique_ptr<TVSFSJournal> journal_;  // none when read-only or in memory
  bool restoring_ = false;
};

}  // namespace hv
