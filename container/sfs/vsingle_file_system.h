// The single-file container's public face: a tree of named files stored in the pages of one
// host file (or a chain of part files). File operations return false or a negative error code and
// leave LastError; damaged structures and misuse raise EVSFSError.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "container/sfs/vsfs_directory.h"
#include "container/sfs/vsfs_page_map.h"

namespace hv {

// Error codes of the file API (page errors -7..-13 come from TPageFileManager).
enum : int32_t {
  kErrNotFound = -1,      // name invalid or not found, a directory where a file is wanted, cancelled
  kErrBadPath = -2,       // path invalid or its directory not found
  kErrNoComponent = -3,   // a path component not found
  kErrSearchClosed = -4,  // search slot already closed
  kErrNoMoreFiles = -5,   // no (more) matches
  kErrBadHandle = -6,     // unknown handle
  kErrFileIsOpen = -16,   // FileCreate: the file exists and is open
};

inline constexpr int32_t kFaDirectory = 16;

// A file-search record as the platform's search functions fill it.
struct TSearchRec {
  std::string name;
  int32_t attr = 0;
  int64_t size = 0;
  uint32_t time = 0;  // last write time, packed local date-time (date high, 2-second time low)
  int64_t creation_time = 0;  // file times, UTC
  int64_t last_access_time = 0;
  int64_t last_write_time = 0;
  int32_t exclude_attr = 0;
  int32_t find_handle = -1;
};

class TVSingleFileSystem {
 public:
  // mode 0xFFFF creates (replacing any container of that name); otherwise the low two bits 0 open
  // read-only and bit 0x10 opens exclusively. max_part_size -1 chooses by the volume's file system.
  TVSingleFileSystem(Env& env, const std::string& file_name, int64_t max_part_size, int32_t extent_page_count,
                     int32_t page_size, const std::string& password, bool in_memory, uint16_t mode);
  ~TVSingleFileSystem();
  TVSingleFileSystem(const TVSingleFileSystem&) = delete;
  TVSingleFileSystem& operator=(const TVSingleFileSystem&) = delete;

  // Creates the file name (replacing a closed file of that name); the entry index or an error.
  int32_t FileCreate(const std::string& name, const std::string& file_password = std::string());
  // A handle >= 0, or an error code. mode 0xFFFF creates the file first.
  int32_t FileOpen(const std::string& name, uint16_t mode, const std::string& file_password = std::string());
  void FileClose(int32_t handle);
  int64_t FileRead(int32_t handle, void* buffer, int64_t count);
  int64_t FileWrite(int32_t handle, const void* buffer, int64_t count);
  int64_t FileSeek(int32_t handle, int origin, int64_t offset);
  int64_t FileSetSize(int32_t handle, int64_t size);
  // Takes the pages a FileWrite of count bytes at position would add, by the same requests and
  // with the same zero pages, without writing the bytes or moving the position. Writes that
  // reserve their ranges in order and then go out joined leave the layout the writes one by one
  // would have left. False (LastError set) when the container cannot grow.
  bool FileReserve(int32_t handle, int64_t position, int64_t count);
  int64_t FileSize(int32_t handle) const;  // -6 for an unknown handle
  // Reads the file's data pages [first, first + count) (counted in the file, not in the
  // container) as stored, PageSize bytes each into out, each checked and decrypted: the file's
  // bytes are the PageDataSize() bytes after each page's header. Returns how many pages from
  // the first came in whole (fewer at the end of the file or on an error, see LastError). Does
  // not move the handle's position.
  int64_t FileReadPages(int32_t handle, int64_t first, int64_t count, std::byte* out);
  int32_t PageSize() const { return pages_->Header().page_size; }
  int32_t PageDataSize() const { return pages_->PageDataSize(); }

  bool DeleteFile(const std::string& name);
  bool RenameFile(const std::string& old_name, const std::string& new_name);
  bool FileExists(const std::string& name) const { return ResolvePath(name) >= 0; }
  bool CreateDir(const std::string& path);
  bool ForceDirectories(const std::string& path);
  bool DirectoryExists(const std::string& path);

  int32_t FindFirst(const std::string& path, int32_t attributes, TSearchRec& rec);
  int32_t FindNext(TSearchRec& rec);
  void FindClose(TSearchRec& rec);

  void Flush() { pages_->Flush(); }

  // Every change of a writable container on disk can be undone until it is committed (the
  // stream's rollback journal). Each operation above that writes is one change of its own, unless
  // a caller holds a longer one between BeginUpdate and EndUpdate (nested calls count): EndUpdate
  // of the outermost commits it, or with commit false rolls it back, so the container is again
  // exactly as it was at BeginUpdate; its structures are then read anew from the pages. A change
  // that a killed process left unfinished is rolled back when the container is next opened.
  void BeginUpdate() { ++update_depth_; }
  void EndUpdate(bool commit);
  bool IsEncrypted() const { return pages_->Encrypted(); }
  bool ReadOnly() const { return pages_->ReadOnly(); }
  bool Exclusive() const { return pages_->Exclusive(); }
  int32_t LastError() const { return last_error_; }
  const std::string& FileName() const { return file_name_; }

  // -1 for the root, an entry index, or a value below -1 (invalid path, or no such entry).
  int32_t ResolvePath(const std::string& path, int32_t start = -1) const;

  // Fired when an operation fails for lack of space.
  std::function<void(TVSingleFileSystem&)> OnNoSpace;
  // Asks for a file's own password; false cancels.
  std::function<bool(TVSingleFileSystem&, const std::string& file_name, std::string& password)> OnPasswordRequest;

  // The layers below, for checks and tools.
  TPageFileManager& PageManager() { return *pages_; }
  TFreeSpaceManager& FreeSpace() { return *space_; }
  TDIRManager& Directory() { return *dir_; }
  TUserFilePageMapManager& Maps() { return *maps_; }

 private:
  class UpdateScope;
  // Reads header, bitmaps and directory again after a rollback; open handles stay valid.
  void Reload();

  struct Handle {
    int32_t entry = -1;
    int64_t position = 0;
    uint16_t mode = 0;
    std::string file_key;  // files with their own password
  };
  // The data pages of e in file order, or none when e has no map.
  const std::vector<int32_t>* DataPages(const vsfs::DirEntry& e);
  // Reads the run of consecutive container pages starting at list[i] (up to end and 64 pages)
  // into out; good tells how many came in whole. Returns the run's length.
  int32_t ReadRun(const Handle& h, const std::vector<int32_t>& list, size_t i, size_t end, std::byte* out,
                  int32_t& good);
  // The pages that hold count bytes of e from position, added to its map where missing. On no
  // space (false, the error reported) or an exception a map made for this call is released, so
  // no map is left without an owner.
  bool PagesForWrite(vsfs::DirEntry& e, int64_t position, int64_t count, std::vector<int32_t>& list);
  int32_t CreateEntry(const std::string& path, bool directory, const std::string& file_password);
  int64_t Now() const;  // file time
  const std::string* KeyOf(const Handle& h) const { return h.file_key.empty() ? nullptr : &h.file_key; }
  void NoSpace(int32_t error);
  void FillSearchRec(int32_t index, TSearchRec& rec) const;

  Env& env_;
  std::string file_name_;
  std::string password_;
  std::unique_ptr<TPageFileManager> pages_;
  std::unique_ptr<TFreeSpaceManager> space_;
  std::unique_ptr<TDIRManager> dir_;
  std::unique_ptr<TUserFilePageMapManager> maps_;
  std::map<int32_t, Handle> handles_;
  int32_t next_handle_ = 0;
  struct SearchSlot {
    bool open = false;
    std::vector<int32_t> matches;
    size_t cursor = 0;
  };
  std::vector<SearchSlot> searches_;
  std::vector<std::byte> run_;  // page images of the run being read; kept to spare an allocation per read
  int32_t last_error_ = 0;
  int32_t update_depth_ = 0;
};

// Wildcard match of a name: "*" runs, "?" one character, letters in either case.
bool MatchesMask(const std::string& name, const std::string& mask);

}  // namespace hv
