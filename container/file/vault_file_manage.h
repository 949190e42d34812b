// The file layer: the one file interface (TAbstractFile) through which the database engine reads
// and writes its table files, whatever holds them: a directory of disk files, a single-file
// container, memory, or temporary disk files. A process-wide TPFSManager hands out the plain file
// systems that own those files.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file.h"

namespace hv {

class TVSingleFileSystem;
class TAbstractPlainFileSystem;

// Errors of the file layer (open/create failures, short reads and writes, misuse).
class EVaultFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Kinds of plain file system; the numbers are those the database stores and passes around.
enum class TFileStoreMode : int32_t {
  fsmDisk = 1,       // a directory of ordinary disk files
  fsmVSFS = 2,       // a single-file container
  fsmMemory = 3,     // files held in memory
  fsmTemporary = 4,  // temporary disk files, deleted when closed
};

// Container geometry chosen by the database when it creates its file.
enum class TDatabaseFileMode : int32_t { dfmCompact = 0, dfmNormal = 1, dfmLarge = 2 };

// PageSize and ExtentPageCount of a database file mode (544/2, 4096/8, 8192/16).
struct TContainerGeometry {
  int32_t page_size;
  int32_t extent_page_count;
};
TContainerGeometry GeometryOf(TDatabaseFileMode mode);

// Seek origins of every stream in this layer.
enum : int { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };

// How a file's store holds its bytes when it keeps them in pages with headers: each page_size
// bytes as stored carry data_size of the file's bytes, data_offset bytes into the page. A store
// that keeps the bytes as they are has no page layout (page_size 0).
struct TPageLayout {
  int32_t page_size = 0;
  int32_t data_offset = 0;
  int32_t data_size = 0;
};

// A file of some plain file system. Positions and sizes are signed 32-bit. A file is closed until
// Open and returns to closed on Close; releasing it (CloseFile, DeleteFile) closes it too.
class TAbstractFile {
 public:
  TAbstractFile(TAbstractPlainFileSystem* file_system, std::string file_name);
  virtual ~TAbstractFile();
  TAbstractFile(const TAbstractFile&) = delete;
  TAbstractFile& operator=(const TAbstractFile&) = delete;

  TAbstractPlainFileSystem* FileSystem() const { return file_system_; }
  const std::string& FileName() const { return file_name_; }

  bool Exclusive() const { return exclusive_; }
  virtual void SetExclusive(bool value);  // disk and container files reopen when open
  bool ReadOnly() const { return read_only_; }
  virtual void SetReadOnly(bool value);  // disk and container files reopen when open
  bool Temporary() const { return temporary_; }
  virtual void SetTemporary(bool value);

  int32_t Position() { return Seek(0, soFromCurrent); }
  void SetPosition(int32_t position) { Seek(position, soFromBeginning); }
  int32_t Size();  // keeps the position
  virtual void SetSize(int32_t size) = 0;

  virtual void Close() = 0;
  virtual void Flush() = 0;
  virtual void Open(bool create) = 0;  // create replaces any file of that name
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Seek(int32_t offset, int origin) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  virtual bool IsOpen() const = 0;

  // A file with a page layout can hand out its pages as stored: a cache that keeps them so and
  // reads the file's bytes in place spares a copy of every byte.
  virtual TPageLayout PageLayout() const { return {}; }
  // Reads the file's pages [first, first + count) into out (count x page_size bytes), checked
  // and decrypted; returns how many from the first came in whole. Keeps the position. Only for
  // files with a page layout.
  virtual int32_t ReadPages(int32_t first, int32_t count, std::byte* out);

  // Prepares a write of count bytes at position that will follow, for stores whose layout
  // depends on the order in which files grow (a container): writes reserved in order and then
  // joined leave the layout the separate writes would have. False when the store cannot grow,
  // as the write itself would have failed.
  virtual bool Reserve(int32_t position, int32_t count);

  // Exactly count bytes, or EVaultFileError.
  void ReadBuffer(void* buffer, int32_t count);
  void WriteBuffer(const void* buffer, int32_t count);
  // Copies count bytes (all of source from its start when count is 0); returns count.
  int32_t CopyFrom(TAbstractFile& source, int32_t count);
  // Close and open again without create, keeping the position.
  void Reopen();

 protected:
  friend class TMemoryPlainFileSystem;  // renames its files in place
  TAbstractPlainFileSystem* file_system_;
  std::string file_name_;
  bool exclusive_ = false;
  bool read_only_ = false;
  bool temporary_ = false;
};

// A disk file (directory + name), positioned I/O through the Env.
class TDiskFile : public TAbstractFile {
 public:
  TDiskFile(TAbstractPlainFileSystem* file_system, std::string file_name, Env& env);
  ~TDiskFile() override;
  std::string Path() const;
  void SetExclusive(bool value) override;
  void SetReadOnly(bool value) override;
  void SetSize(int32_t size) override;
  void Close() override;
  void Flush() override;
  void Open(bool create) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, int origin) override;
  int32_t Write(const void* buffer, int32_t count) override;  // 0 bytes truncates at the position
  bool IsOpen() const override { return file_ != nullptr; }

 private:
  bool TryOpen(bool create);
  Env& env_;
  std::unique_ptr<File> file_;
  int64_t position_ = 0;
};

// A growable memory buffer; can only be created, never opened.
class TMemoryFile : public TAbstractFile {
 public:
  using TAbstractFile::TAbstractFile;
  void SetSize(int32_t size) override;
  void Close() override;
  void Flush() override {}
  void Open(bool create) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, int origin) override;
  int32_t Write(const void* buffer, int32_t count) override;
  bool IsOpen() const override { return open_; }

 private:
  std::vector<std::byte> data_;
  int64_t position_ = 0;
  bool open_ = false;
};

// A file inside the file system's container.
class TVSFSFile : public TAbstractFile {
 public:
  TVSFSFile(TAbstractPlainFileSystem* file_system, std::string file_name, TVSingleFileSystem& container);
  ~TVSFSFile() override;
  void SetExclusive(bool value) override;
  void SetReadOnly(bool value) override;
  void SetSize(int32_t size) override;
  void Close() override;
  void Flush() override;
  void Open(bool create) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, int origin) override;
  int32_t Write(const void* buffer, int32_t count) override;
  bool IsOpen() const override { return handle_ >= 0; }
  TPageLayout PageLayout() const override;
  int32_t ReadPages(int32_t first, int32_t count, std::byte* out) override;
  bool Reserve(int32_t position, int32_t count) override;

 private:
  TVSingleFileSystem& container_;
  int32_t handle_ = -1;
};

// A named set of files of one store mode. Owns the files it lists; a pointer returned by OpenFile
// stays valid until the file is released (CloseFile of disk and container files, DeleteFile, or
// the file system's destruction).
class TAbstractPlainFileSystem {
 public:
  TAbstractPlainFileSystem(std::string name, TFileStoreMode store_mode);
  virtual ~TAbstractPlainFileSystem();
  TAbstractPlainFileSystem(const TAbstractPlainFileSystem&) = delete;
  TAbstractPlainFileSystem& operator=(const TAbstractPlainFileSystem&) = delete;

  const std::string& Name() const { return name_; }
  TFileStoreMode StoreMode() const { return store_mode_; }

  virtual TAbstractFile* OpenFile(const std::string& name, bool create, bool read_only, bool exclusive) = 0;
  virtual void CloseFile(TAbstractFile* file) = 0;
  virtual bool DeleteFile(const std::string& name) = 0;
  virtual bool RenameFile(const std::string& old_name, const std::string& new_name) = 0;
  virtual bool FileExists(const std::string& name) = 0;
  virtual void GetFileNames(const std::string& extension, std::vector<std::string>& list) = 0;

  // A change that spans several files and writes: stores that can undo their writes (a
  // container) keep every write between BeginUpdate and the outermost EndUpdate undoable, commit
  // them together, or with commit false put every byte back as it was at BeginUpdate. Other
  // stores write through and have nothing to undo.
  virtual void BeginUpdate() {}
  virtual void EndUpdate(bool /*commit*/) {}

 protected:
  TAbstractFile* FindListed(const std::string& name) const;  // case-insensitive
  TAbstractFile* Adopt(std::unique_ptr<TAbstractFile> file);
  void Release(TAbstractFile* file);  // closes and drops a listed file

  std::string name_;
  TFileStoreMode store_mode_;
  std::vector<std::unique_ptr<TAbstractFile>> files_;
};

// Store mode 1: a directory; its name always ends with a separator.
class TDiskPlainFileSystem : public TAbstractPlainFileSystem {
 public:
  TDiskPlainFileSystem(std::string directory, Env& env, TFileStoreMode mode = TFileStoreMode::fsmDisk);
  TAbstractFile* OpenFile(const std::string& name, bool create, bool read_only, bool exclusive) override;
  void CloseFile(TAbstractFile* file) override;
  bool DeleteFile(const std::string& name) override;
  bool RenameFile(const std::string& old_name, const std::string& new_name) override;
  bool FileExists(const std::string& name) override;
  void GetFileNames(const std::string& extension, std::vector<std::string>& list) override;

 protected:
  // The name the file has in the directory: name itself when it is there as written, else the
  // entry that matches it without regard to case (folders made on Windows name their files in any
  // case), else name.
  std::string DiskName(const std::string& name);

  Env& env_;
};

// Store mode 4: temporary disk files in a directory; closing keeps them listed until deleted.
class TTemporaryPlainFileSystem : public TDiskPlainFileSystem {
 public:
  TTemporaryPlainFileSystem(std::string directory, Env& env);
  TAbstractFile* OpenFile(const std::string& name, bool create, bool read_only, bool exclusive) override;
  void CloseFile(TAbstractFile* file) override;
  bool DeleteFile(const std::string& name) override;
  bool RenameFile(const std::string& old_name, const std::string& new_name) override;
};

// Store mode 3: files in memory under a key.
class TMemoryPlainFileSystem : public TAbstractPlainFileSystem {
 public:
  explicit TMemoryPlainFileSystem(std::string name);
  TAbstractFile* OpenFile(const std::string& name, bool create, bool read_only, bool exclusive) override;
  void CloseFile(TAbstractFile* file) override;
  bool DeleteFile(const std::string& name) override;
  bool RenameFile(const std::string& old_name, const std::string& new_name) override;
  bool FileExists(const std::string& name) override;
  void GetFileNames(const std::string& extension, std::vector<std::string>& list) override;
};

// Store mode 2: the files of one open container.
class TVSFSPlainFileSystem : public TAbstractPlainFileSystem {
 public:
  // Opens (or, with create, creates) the container; raises on a wrong password or damage.
  TVSFSPlainFileSystem(std::string name, bool create, bool in_memory, bool read_only,
                       TDatabaseFileMode file_mode, const std::string& password, Env& env);
  ~TVSFSPlainFileSystem() override;
  bool ReadOnly() const { return read_only_; }
  bool InMemory() const { return in_memory_; }
  TVSingleFileSystem& Container() { return *container_; }

  TAbstractFile* OpenFile(const std::string& name, bool create, bool read_only, bool exclusive) override;
  void CloseFile(TAbstractFile* file) override;
  bool DeleteFile(const std::string& name) override;
  bool RenameFile(const std::string& old_name, const std::string& new_name) override;
  bool FileExists(const std::string& name) override;
  void GetFileNames(const std::string& extension, std::vector<std::string>& list) override;
  void BeginUpdate() override;
  void EndUpdate(bool commit) override;

 private:
  bool read_only_;
  bool in_memory_;
  std::unique_ptr<TVSingleFileSystem> container_;
};

// The process-wide registry of open plain file systems. GetPFSHandle, CreateContainer and
// ClosePFS never raise: failures come back as none or false.
class TPFSManager {
 public:
  explicit TPFSManager(Env& env);
  ~TPFSManager();  // releases every file system still held
  TPFSManager(const TPFSManager&) = delete;
  TPFSManager& operator=(const TPFSManager&) = delete;

  // The process's manager (on the default Env).
  static TPFSManager& Instance();

  // An open file system of that name (case-insensitive) and mode, or a new one; none on any
  // failure, a wrong password or a damaged container included. For mode 2, read_only comes back
  // as the file system's read-only flag.
  TAbstractPlainFileSystem* GetPFSHandle(const std::string& name, const std::string& password,
                                         TDatabaseFileMode file_mode, bool in_memory, bool& read_only,
                                         TFileStoreMode store_mode);
  // Releases the container file system of that name.
  void ClosePFS(const std::string& name, bool in_memory);
  // Creates a new container file (replacing any); an in-memory one stays held.
  bool CreateContainer(const std::string& name, const std::string& password, TDatabaseFileMode file_mode,
                       bool in_memory);
  // The container's encrypted flag, read from its header without opening it; false when the
  // file is missing or not a container.
  bool IsContainerEncrypted(const std::string& name);

  TAbstractPlainFileSystem* FindPFS(const std::string& name, TFileStoreMode store_mode);
  void Lock() { lock_.lock(); }
  void Unlock() { lock_.unlock(); }
  Env& env() { return env_; }

 private:
  void ReleasePFS(TAbstractPlainFileSystem* pfs);
  Env& env_;
  std::recursive_mutex lock_;
  std::vector<std::unique_ptr<TAbstractPlainFileSystem>> systems_;
};

}  // namespace hv
