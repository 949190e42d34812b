/*
 * Gives the table engine one file interface over three stores: files on disk through Env, byte
 * vectors in memory, and files inside a single-file container. Each plain file system owns its
 * open files in files_, hands out raw pointers from OpenFile, and frees a file only through
 * Release, which closes it first. Files keep their own position; disk and memory files move it
 * themselves, while container files leave it to the container behind their handle. TPFSManager is
 * a process-wide registry that finds or creates file systems by name and store mode under lock_.
 * The usual order is GetPFSHandle, OpenFile, Read/Write/Seek, then CloseFile or DeleteFile.
 */
#include "container/file/vault_file_manage.h"

#include <algorithm>
#include <cstring>

#include "container/sfs/vsfs_page_manager.h"
#include "container/sfs/vsingle_file_system.h"
#include "platform/collation.h"

namespace hv {
namespace {

// Largest step of CopyFrom; copying 100000 bytes takes a 61440-byte step, then a 38560-byte step.
constexpr int32_t kCopyChunk = 61440;

// Compares only the tail of name with SameName, so a name shorter than the suffix never matches.
bool EndsWithNoCase(const std::string& name, const std::string& suffix) {
  return name.size() >= suffix.size() && SameName(name.substr(name.size() - suffix.size()), suffix);
}

// Cuts at the last dot, so "a.b.dat" gives "a.b"; a name with no dot is returned whole.
std::string WithoutExtension(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// Keeps the dot, so "t.dat" gives ".dat"; a name with no dot gives an empty string.
std::string ExtensionOf(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// The target is not clamped: with size 100, offset -4 from the end gives 96, and a result may be
// negative or past the end. An unknown origin leaves the position where it was.
int64_t SeekTarget(int64_t position, int64_t size, int64_t offset, int origin) {
  switch (origin) {
    case soFromBeginning: return offset;
    case soFromCurrent: return position + offset;
    case soFromEnd: return size + offset;
    default: return position;
  }
}

}  // namespace

// Normal mode and any value not listed get the {4096, 8} geometry.
TContainerGeometry GeometryOf(TDatabaseFileMode mode) {
  switch (mode) {
    case TDatabaseFileMode::dfmCompact: return {544, 2};
    case TDatabaseFileMode::dfmLarge: return {8192, 16};
    case TDatabaseFileMode::dfmNormal: break;
  }
  return {4096, 8};
}

// ---- TAbstractFile ------------------------------------------------------------------------------

TAbstractFile::TAbstractFile(TAbstractPlainFileSystem* file_system, std::string file_name)
    : file_system_(file_system), file_name_(std::move(file_name)) {}

TAbstractFile::~TAbstractFile() = default;

// The base setters only store the flag. The disk and container files override exclusive and
// read-only so that an open file is reopened with the new access.
void TAbstractFile::SetExclusive(bool value) { exclusive_ = value; }
void TAbstractFile::SetReadOnly(bool value) { read_only_ = value; }
void TAbstractFile::SetTemporary(bool value) { temporary_ = value; }

// Seeks to the end to learn the size, then back to the saved position, so the caller's position is
// unchanged. This relies on Seek returning the new position.
int32_t TAbstractFile::Size() {
  const int32_t position = Seek(0, soFromCurrent);
  const int32_t size = Seek(0, soFromEnd);
  Seek(position, soFromBeginning);
  return size;
}

// Only files that are made of pages override this, so a plain file raises an error here.
int32_t TAbstractFile::ReadPages(int32_t, int32_t, std::byte*) {
  throw EVaultFileError("TAbstractFile.ReadPages - file \"" + file_name_ + "\" has no pages");
}

// Files with nothing to reserve report success without doing anything.
bool TAbstractFile::Reserve(int32_t, int32_t) { return true; }

// Unlike Read, which returns the bytes it got, a short transfer raises an error; a count of 0 does
// nothing.
void TAbstractFile::ReadBuffer(void* buffer, int32_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EVaultFileError("TAbstractFile.ReadBuffer - Stream read error");
}

void TAbstractFile::WriteBuffer(const void* buffer, int32_t count) {
  if (count != 0 && Write(buffer, count) != count) {
    throw EVaultFileError("TAbstractFile.WriteBuffer - Stream write error");
  }
}

// A count of 0 means the whole source from its start. Any other count copies from the source's
// current position. A short read raises an error from ReadBuffer before that chunk is written. The
// buffer never exceeds one step.
int32_t TAbstractFile::CopyFrom(TAbstractFile& source, int32_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  std::vector<std::byte> chunk(static_cast<size_t>(std::min(count, kCopyChunk)));
  for (int32_t left = count; left > 0;) {
    const int32_t n = std::min(left, kCopyChunk);
    source.ReadBuffer(chunk.data(), n);
    WriteBuffer(chunk.data(), n);
    left -= n;
  }
  return count;
}

// Open resets the position, so the saved position is put back afterwards. Open(false) keeps the
// existing content.
void TAbstractFile::Reopen() {
  const int32_t position = Position();
  Close();
  Open(false);
  SetPosition(position);
}

// ---- TDiskFile ----------------------------------------------------------------------------------

TDiskFile::TDiskFile(TAbstractPlainFileSystem* file_system, std::string file_name, Env& env)
    : TAbstractFile(file_system, std::move(file_name)), env_(env) {}

// Close may raise an error, and an exception escaping a destructor would terminate the program.
TDiskFile::~TDiskFile() {
  try {
    Close();
  } catch (...) {
  }
}

// The file system name ends in a separator (see the TDiskPlainFileSystem constructor), so plain
// concatenation forms the path.
std::string TDiskFile::Path() const { return (file_system_ ? file_system_->Name() : std::string()) + file_name_; }

// Reopens only on a real change and only when open. A closed file just keeps the flag for its next
// Open.
void TDiskFile::SetExclusive(bool value) {
  if (value == exclusive_) return;
  exclusive_ = value;
  if (IsOpen()) Reopen();
}

void TDiskFile::SetReadOnly(bool value) {
  if (value == read_only_) return;
  read_only_ = value;
  if (IsOpen()) Reopen();
}

// The error code is dropped; success means only that Env returned a handle. Creation uses
// kCreateAlways, so an existing file is replaced.
bool TDiskFile::TryOpen(bool create) {
  std::error_code ec;
  const FileAccess access = read_only_ ? FileAccess::kRead : FileAccess::kReadWrite;
  const FileShare share = exclusive_ ? FileShare::kExclusive : FileShare::kDenyNone;
  file_ = env_.Open(Path(), access, share, create ? FileCreation::kCreateAlways : FileCreation::kOpenExisting, ec);
  return file_ != nullptr;
}

// Opening an existing file that fails read-write is retried read-only. On success read_only_ stays
// true, so callers can see the downgrade. If both attempts fail, the flag is restored and an error
// is raised.
void TDiskFile::Open(bool create) {
  if (IsOpen()) Close();
  position_ = 0;
  if (create) {
    if (!TryOpen(true)) throw EVaultFileError("Cannot create file \"" + Path() + "\"");
    return;
  }
  if (TryOpen(false)) return;
  if (read_only_) throw EVaultFileError("Cannot open file \"" + Path() + "\"");
  read_only_ = true;
  if (TryOpen(false)) return;
  read_only_ = false;
  throw EVaultFileError("Cannot open file \"" + Path() + "\"");
}

// A temporary file is deleted from disk as it closes. Errors from the delete are ignored.
void TDiskFile::Close() {
  if (!file_) return;
  file_.reset();
  if (temporary_) {
    std::error_code ec;
    env_.Delete(Path(), ec);
  }
}

void TDiskFile::Flush() {
  std::error_code ec;
  if (file_) file_->Flush(ec);
}

// The position advances by the bytes actually read, so near the end of the file the result is
// short. Errors in ec are ignored.
int32_t TDiskFile::Read(void* buffer, int32_t count) {
  if (!file_ || count <= 0 || position_ < 0) return 0;
  std::error_code ec;
  const size_t got = file_->ReadAt(static_cast<uint64_t>(position_),
                                   std::span(static_cast<std::byte*>(buffer), static_cast<size_t>(count)), ec);
  position_ += static_cast<int64_t>(got);
  return static_cast<int32_t>(got);
}

// A zero-length write truncates the file at the current position. A failed write returns 0 and
// leaves the position unchanged.
int32_t TDiskFile::Write(const void* buffer, int32_t count) {
  if (!file_ || position_ < 0) return 0;
  std::error_code ec;
  if (count == 0) {
    file_->Truncate(static_cast<uint64_t>(position_), ec);
    return 0;
  }
  if (count < 0) return 0;
  if (!file_->WriteAt(static_cast<uint64_t>(position_),
                      std::span(static_cast<const std::byte*>(buffer), static_cast<size_t>(count)), ec)) {
    return 0;
  }
  position_ += count;
  return count;
}

// Only soFromEnd needs the file size, so other origins do no I/O. A closed file counts as size 0.
int32_t TDiskFile::Seek(int32_t offset, int origin) {
  int64_t size = 0;
  if (origin == soFromEnd && file_) {
    std::error_code ec;
    size = static_cast<int64_t>(file_->Size(ec));
  }
  position_ = SeekTarget(position_, size, offset, origin);
  return static_cast<int32_t>(position_);
}

// A position beyond the new end is pulled back to it, so later writes do not leave a gap.
void TDiskFile::SetSize(int32_t size) {
  std::error_code ec;
  if (!file_ || size < 0 || !file_->Truncate(static_cast<uint64_t>(size), ec)) {
    throw EVaultFileError("Cannot set the size of file \"" + Path() + "\": " +
                          (ec ? ec.message() : std::string("file not open")));
  }
  position_ = std::min<int64_t>(position_, size);
}

// ---- TMemoryFile --------------------------------------------------------------------------------

void TMemoryFile::Open(bool create) {
  // Data exists only while this object lives, so only creation, which empties data_, can open it.
  if (!create) throw EVaultFileError("TMemoryFile.Open - File cannot be open, only creation is available.");
  data_.clear();
  position_ = 0;
  open_ = true;
}

// Data is kept, so the memory file system can reuse this object for a later OpenFile of the same
// name.
void TMemoryFile::Close() { open_ = false; }

// Copies at most the bytes after the position: with 10 bytes at position 8, a count of 5 returns
// 2. A position at or past the end returns 0.
int32_t TMemoryFile::Read(void* buffer, int32_t count) {
  if (count <= 0 || position_ < 0 || position_ >= static_cast<int64_t>(data_.size())) return 0;
  const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(data_.size()) - position_);
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return static_cast<int32_t>(n);
}

// Writing past the end grows data_ to position + count. Any gap is filled with zero bytes by
// resize. Unlike the disk file, a count of 0 does not truncate.
int32_t TMemoryFile::Write(const void* buffer, int32_t count) {
  if (count <= 0 || position_ < 0) return 0;
  const size_t end = static_cast<size_t>(position_) + static_cast<size_t>(count);
  if (end > data_.size()) data_.resize(end);
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ += count;
  return count;
}

int32_t TMemoryFile::Seek(int32_t offset, int origin) {
  position_ = SeekTarget(position_, static_cast<int64_t>(data_.size()), offset, origin);
  return static_cast<int32_t>(position_);
}

// A negative size empties the data; a position beyond the new end is pulled back to it.
void TMemoryFile::SetSize(int32_t size) {
  data_.resize(static_cast<size_t>(std::max(size, 0)));
  position_ = std::min<int64_t>(position_, size);
}

// ---- TVSFSFile ----------------------------------------------------------------------------------

TVSFSFile::TVSFSFile(TAbstractPlainFileSystem* file_system, std::string file_name, TVSingleFileSystem& container)
    : TAbstractFile(file_system, std::move(file_name)), container_(container) {}

// Returns the handle to the container while the container still exists.
TVSFSFile::~TVSFSFile() { Close(); }

void TVSFSFile::SetExclusive(bool value) {
  if (value == exclusive_) return;
  exclusive_ = value;
  if (IsOpen()) Reopen();
}

void TVSFSFile::SetReadOnly(bool value) {
  if (value == read_only_) return;
  read_only_ = value;
  if (IsOpen()) Reopen();
}

// Creation fails when the container is read-only or returns a negative handle. The mode lambda is
// re-evaluated after read_only_ changes, so the retry asks for the read-only pattern. The
// read-only fallback matches TDiskFile::Open.
void TVSFSFile::Open(bool create) {
  Close();
  if (create) {
    if (container_.ReadOnly() || (handle_ = container_.FileOpen(file_name_, vsfs::kModeCreate)) < 0) {
      handle_ = -1;
      throw EVaultFileError("Cannot create file \"" + file_name_ + "\"");
    }
    return;
  }
  const auto mode = [this] {
    return static_cast<uint16_t>((read_only_ ? 0 : 2) | (exclusive_ ? 0x10 : 0x40));
  };
  handle_ = container_.FileOpen(file_name_, mode());
  if (handle_ >= 0) return;
  handle_ = -1;
  if (read_only_) throw EVaultFileError("Cannot open file \"" + file_name_ + "\"");
  read_only_ = true;
  handle_ = container_.FileOpen(file_name_, mode());
  if (handle_ >= 0) return;
  handle_ = -1;
  read_only_ = false;
  throw EVaultFileError("Cannot open file \"" + file_name_ + "\"");
}

// -1 marks the file closed; every other member checks it before using the container.
void TVSFSFile::Close() {
  if (handle_ < 0) return;
  container_.FileClose(handle_);
  handle_ = -1;
}

// Flushes the whole container, not just this file.
void TVSFSFile::Flush() { container_.Flush(); }

int32_t TVSFSFile::Read(void* buffer, int32_t count) {
  if (handle_ < 0) return 0;
  return static_cast<int32_t>(container_.FileRead(handle_, buffer, count));
}

int32_t TVSFSFile::Write(const void* buffer, int32_t count) {
  if (handle_ < 0) return 0;
  return static_cast<int32_t>(container_.FileWrite(handle_, buffer, count));
}

// The container takes the origin before the offset; a closed file reports position 0.
int32_t TVSFSFile::Seek(int32_t offset, int origin) {
  if (handle_ < 0) return 0;
  return static_cast<int32_t>(container_.FileSeek(handle_, origin, offset));
}

// Page size, header size and bytes of data per page, all taken from the container.
TPageLayout TVSFSFile::PageLayout() const {
  return {container_.PageSize(), static_cast<int32_t>(vsfs::PageHeader::kSize), container_.PageDataSize()};
}

int32_t TVSFSFile::ReadPages(int32_t first, int32_t count, std::byte* out) {
  if (handle_ < 0) return 0;
  return static_cast<int32_t>(container_.FileReadPages(handle_, first, count, out));
}

// A closed file reports success without reserving anything.
bool TVSFSFile::Reserve(int32_t position, int32_t count) {
  return handle_ < 0 || container_.FileReserve(handle_, position, count);
}

// The container returns the new size on success; any other value is reported in the error message.
void TVSFSFile::SetSize(int32_t size) {
  if (handle_ < 0) throw EVaultFileError("Cannot set the size of file \"" + file_name_ + "\": file not open");
  const int64_t result = container_.FileSetSize(handle_, size);
  if (result != size) {
    throw EVaultFileError("Cannot set the size of file \"" + file_name_ + "\": error " + std::to_string(result));
  }
}

// ---- Plain file systems -------------------------------------------------------------------------

TAbstractPlainFileSystem::TAbstractPlainFileSystem(std::string name, TFileStoreMode store_mode)
    : name_(std::move(name)), store_mode_(store_mode) {}

TAbstractPlainFileSystem::~TAbstractPlainFileSystem() = default;

// Linear search by SameName; returns the first match or null.
TAbstractFile* TAbstractPlainFileSystem::FindListed(const std::string& name) const {
  for (const auto& f : files_) {
    if (SameName(f->FileName(), name)) return f.get();
  }
  return nullptr;
}

// The file system owns the file from here on. The returned pointer stays valid until Release.
TAbstractFile* TAbstractPlainFileSystem::Adopt(std::unique_ptr<TAbstractFile> file) {
  files_.push_back(std::move(file));
  return files_.back().get();
}

// An unknown pointer is ignored. The file is unlisted, then closed, then freed when owned leaves
// scope.
void TAbstractPlainFileSystem::Release(TAbstractFile* file) {
  auto it = std::find_if(files_.begin(), files_.end(), [&](const auto& f) { return f.get() == file; });
  if (it == files_.end()) return;
  std::unique_ptr<TAbstractFile> owned = std::move(*it);
  files_.erase(it);
  owned->Close();
}

TDiskPlainFileSystem::TDiskPlainFileSystem(std::string directory, Env& env, TFileStoreMode mode)
    : TAbstractPlainFileSystem(std::move(directory), mode), env_(env) {
  // Appends a separator unless one is already there, so name_ + name forms a path; an empty name
  // becomes "/".
  if (name_.empty() || (name_.back() != '/' && name_.back() != '\\')) name_ += '/';
}

// A second open of the same name raises an error. Flags are set before Open because the setters do
// not reopen a closed file. DiskName picks the spelling already on disk.
TAbstractFile* TDiskPlainFileSystem::OpenFile(const std::string& name, bool create, bool read_only, bool exclusive) {
  if (FindListed(name)) {
    throw EVaultFileError("TDiskPlainFileSystem.OpenFile - File \"" + name_ + name + "\" is already open.");
  }
  auto file = std::make_unique<TDiskFile>(this, DiskName(name), env_);
  file->SetReadOnly(read_only);
  file->SetExclusive(exclusive);
  file->Open(create);
  return Adopt(std::move(file));
}

void TDiskPlainFileSystem::CloseFile(TAbstractFile* file) { Release(file); }

bool TDiskPlainFileSystem::DeleteFile(const std::string& name) {
  std::error_code ec;
  return env_.Delete(name_ + DiskName(name), ec);
}

// The old name is resolved to its spelling on disk; the new name is used as given.
bool TDiskPlainFileSystem::RenameFile(const std::string& old_name, const std::string& new_name) {
  std::error_code ec;
  return env_.Rename(name_ + DiskName(old_name), name_ + new_name, ec);
}

bool TDiskPlainFileSystem::FileExists(const std::string& name) {
  const FileAttributes a = env_.Attributes(name_ + DiskName(name));
  return a.exists && !a.is_directory;
}

// An exact existing name is kept. Otherwise the first directory entry that matches by SameName is
// used. With no match, the name as given is returned, so a new file gets that spelling.
std::string TDiskPlainFileSystem::DiskName(const std::string& name) {
  if (env_.Attributes(name_ + name).exists) return name;
  std::error_code ec;
  for (const std::string& entry : env_.ListDirectory(name_, ec)) {
    if (SameName(entry, name)) return entry;
  }
  return name;
}

// Lists regular files only, without their extension, matching the extension with SameName.
void TDiskPlainFileSystem::GetFileNames(const std::string& extension, std::vector<std::string>& list) {
  list.clear();
  std::error_code ec;
  for (const std::string& name : env_.ListDirectory(name_, ec)) {
    if (!EndsWithNoCase(name, extension)) continue;
    const FileAttributes a = env_.Attributes(name_ + name);
    if (a.exists && !a.is_directory) list.push_back(WithoutExtension(name));
  }
}

TTemporaryPlainFileSystem::TTemporaryPlainFileSystem(std::string directory, Env& env)
    : TDiskPlainFileSystem(std::move(directory), env, TFileStoreMode::fsmTemporary) {}

// A listed file is reused: create empties it and its position goes back to 0. read_only is
// ignored, and new files are marked temporary so that closing deletes them.
TAbstractFile* TTemporaryPlainFileSystem::OpenFile(const std::string& name, bool create, bool, bool exclusive) {
  if (TAbstractFile* listed = FindListed(name)) {
    if (create) listed->SetSize(0);
    listed->SetPosition(0);
    return listed;
  }
  auto file = std::make_unique<TDiskFile>(this, name, env_);
  file->SetTemporary(true);
  file->SetExclusive(exclusive);
  file->Open(create);
  return Adopt(std::move(file));
}

// Does nothing, so temporary files stay open and listed until they are deleted or renamed, or the
// file system is destroyed.
void TTemporaryPlainFileSystem::CloseFile(TAbstractFile*) {}

// Releasing closes the file, and Close already deletes it. Success is either the disk delete or
// the file being gone.
bool TTemporaryPlainFileSystem::DeleteFile(const std::string& name) {
  TAbstractFile* listed = FindListed(name);
  if (!listed) return TDiskPlainFileSystem::DeleteFile(name);
  Release(listed);  // a temporary file goes away when it is closed
  return TDiskPlainFileSystem::DeleteFile(name) || !env_.Attributes(name_ + name).exists;
}

// A listed file is released, and so closed, before the disk rename.
bool TTemporaryPlainFileSystem::RenameFile(const std::string& old_name, const std::string& new_name) {
  if (TAbstractFile* listed = FindListed(old_name)) Release(listed);
  return TDiskPlainFileSystem::RenameFile(old_name, new_name);
}

TMemoryPlainFileSystem::TMemoryPlainFileSystem(std::string name)
    : TAbstractPlainFileSystem(std::move(name), TFileStoreMode::fsmMemory) {}

// Reuses a listed file: create empties it, and its position and read-only flag are reset.
// Exclusive is ignored. A name that is not listed can only be created, since
// TMemoryFile::Open(false) raises an error.
TAbstractFile* TMemoryPlainFileSystem::OpenFile(const std::string& name, bool create, bool read_only, bool) {
  if (TAbstractFile* listed = FindListed(name)) {
    if (create) listed->SetSize(0);
    listed->SetPosition(0);
    listed->SetReadOnly(read_only);
    return listed;
  }
  auto file = std::make_unique<TMemoryFile>(this, name);
  file->SetReadOnly(read_only);
  file->Open(create);
  return Adopt(std::move(file));
}

// Does nothing, so memory files keep their data until DeleteFile.
void TMemoryPlainFileSystem::CloseFile(TAbstractFile*) {}

// Releasing frees the file and its data; an unknown name returns false.
bool TMemoryPlainFileSystem::DeleteFile(const std::string& name) {
  TAbstractFile* listed = FindListed(name);
  if (!listed) return false;
  Release(listed);
  return true;
}

// Changes only the stored name; the content and open state stay as they are.
bool TMemoryPlainFileSystem::RenameFile(const std::string& old_name, const std::string& new_name) {
  auto it = std::find_if(files_.begin(), files_.end(), [&](const auto& f) { return SameName(f->FileName(), old_name); });
  if (it == files_.end()) return false;
  (*it)->file_name_ = new_name;
  return true;
}

bool TMemoryPlainFileSystem::FileExists(const std::string& name) { return FindListed(name) != nullptr; }

// Unlike the disk version, names are compared by their whole extension and listed with the
// extension kept.
void TMemoryPlainFileSystem::GetFileNames(const std::string& extension, std::vector<std::string>& list) {
  list.clear();
  for (const auto& f : files_) {
    if (SameName(ExtensionOf(f->FileName()), extension)) list.push_back(f->FileName());
  }
}

TVSFSPlainFileSystem::TVSFSPlainFileSystem(std::string name, bool create, bool in_memory, bool read_only,
                                           TDatabaseFileMode file_mode, const std::string& password, Env& env)
    : TAbstractPlainFileSystem(std::move(name), TFileStoreMode::fsmVSFS), read_only_(read_only), in_memory_(in_memory) {
  // Create takes precedence over read_only when choosing the container mode. The container is
  // built here, so a failure surfaces as an exception from the constructor.
  const uint16_t mode = create ? vsfs::kModeCreate : read_only ? vsfs::kModeReadOnlyShared : vsfs::kModeReadWriteDenyWrite;
  const TContainerGeometry g = GeometryOf(file_mode);
  container_ = std::make_unique<TVSingleFileSystem>(env, name_, -1, g.extent_page_count, g.page_size, password,
                                                    in_memory, mode);
}

TVSFSPlainFileSystem::~TVSFSPlainFileSystem() {
  // Files hold handles into the container: release them first.
  while (!files_.empty()) Release(files_.back().get());
}

// Same rules as the disk version, but the name is used as given; the container's file lookup
// handles its spelling.
TAbstractFile* TVSFSPlainFileSystem::OpenFile(const std::string& name, bool create, bool read_only, bool exclusive) {
  if (FindListed(name)) {
    throw EVaultFileError("TVSFSPlainFileSystem.OpenFile - File \"" + name + "\" is already open.");
  }
  auto file = std::make_unique<TVSFSFile>(this, name, *container_);
  file->SetReadOnly(read_only);
  file->SetExclusive(exclusive);
  file->Open(create);
  return Adopt(std::move(file));
}

void TVSFSPlainFileSystem::CloseFile(TAbstractFile* file) { Release(file); }
bool TVSFSPlainFileSystem::DeleteFile(const std::string& name) { return container_->DeleteFile(name); }
bool TVSFSPlainFileSystem::RenameFile(const std::string& old_name, const std::string& new_name) {
  return container_->RenameFile(old_name, new_name);
}
bool TVSFSPlainFileSystem::FileExists(const std::string& name) { return container_->FileExists(name); }

// Searches the container root. Directories are skipped and names are de-duplicated by SameName
// after the extension is cut off. FindClose runs even when FindFirst finds nothing.
void TVSFSPlainFileSystem::GetFileNames(const std::string& extension, std::vector<std::string>& list) {
  list.clear();
  TSearchRec rec;
  for (int32_t r = container_->FindFirst("\\*" + extension, 0, rec); r == 0; r = container_->FindNext(rec)) {
    if (rec.attr & kFaDirectory) continue;
    const std::string name = WithoutExtension(rec.name);
    if (std::none_of(list.begin(), list.end(), [&](const std::string& n) { return SameName(n, name); })) {
      list.push_back(name);
    }
  }
  container_->FindClose(rec);
}

// Brackets a batch of container changes; EndUpdate passes commit through to the container.
void TVSFSPlainFileSystem::BeginUpdate() { container_->BeginUpdate(); }

void TVSFSPlainFileSystem::EndUpdate(bool commit) { container_->EndUpdate(commit); }

// ---- TPFSManager --------------------------------------------------------------------------------

TPFSManager::TPFSManager(Env& env) : env_(env) {}

// Destroys file systems from last to first while holding the lock.
TPFSManager::~TPFSManager() {
  std::lock_guard guard(lock_);
  while (!systems_.empty()) systems_.pop_back();
}

// Built on first call with the default Env; a function-local static is initialized once even with
// concurrent callers.
TPFSManager& TPFSManager::Instance() {
  static TPFSManager manager(Env::Default());
  return manager;
}

// Exact names are tried first. For disk modes name + "/" is tried next, since the disk constructor
// appends "/": "data" finds "data/".
TAbstractPlainFileSystem* TPFSManager::FindPFS(const std::string& name, TFileStoreMode store_mode) {
  std::lock_guard guard(lock_);
  for (const auto& pfs : systems_) {
    if (pfs->StoreMode() == store_mode && SameName(pfs->Name(), name)) return pfs.get();
  }
  // Disk file systems carry a trailing separator in their names.
  if (store_mode == TFileStoreMode::fsmDisk || store_mode == TFileStoreMode::fsmTemporary) {
    for (const auto& pfs : systems_) {
      if (pfs->StoreMode() == store_mode && SameName(pfs->Name(), name + "/")) return pfs.get();
    }
  }
  return nullptr;
}

// read_only is in and out: a found container file system overwrites it with its own flag. A new
// one may be set read-only when a write probe fails. Any exception, including one for an
// unsupported mode, yields null.
TAbstractPlainFileSystem* TPFSManager::GetPFSHandle(const std::string& name, const std::string& password,
                                                    TDatabaseFileMode file_mode, bool in_memory, bool& read_only,
                                                    TFileStoreMode store_mode) {
  std::lock_guard guard(lock_);
  try {
    if (TAbstractPlainFileSystem* found = FindPFS(name, store_mode)) {
      if (store_mode == TFileStoreMode::fsmVSFS) read_only = static_cast<TVSFSPlainFileSystem*>(found)->ReadOnly();
      return found;
    }
    std::unique_ptr<TAbstractPlainFileSystem> pfs;
    switch (store_mode) {
      case TFileStoreMode::fsmDisk: pfs = std::make_unique<TDiskPlainFileSystem>(name, env_); break;
      case TFileStoreMode::fsmVSFS: {
        const FileAttributes attributes = env_.Attributes(name);
        // A container must already exist here; creating one goes through CreateContainer.
        if (!attributes.exists) return nullptr;
        if (!read_only) {
          // A file others may not let us write, or that we may not write, is opened read-only.
          std::error_code ec;
          std::unique_ptr<File> probe =
              env_.Open(name, FileAccess::kReadWrite, FileShare::kDenyWrite, FileCreation::kOpenExisting, ec);
          if (!probe) read_only = true;
          probe.reset();
          if (attributes.read_only) read_only = true;
        }
        pfs = std::make_unique<TVSFSPlainFileSystem>(name, false, in_memory, read_only, file_mode, password, env_);
        break;
      }
      case TFileStoreMode::fsmMemory: pfs = std::make_unique<TMemoryPlainFileSystem>(name); break;
      case TFileStoreMode::fsmTemporary: pfs = std::make_unique<TTemporaryPlainFileSystem>(name, env_); break;
      default: throw EVaultFileError("TPFSManager.GetPFSHandle - Unsuuported file store mode.");
    }
    systems_.push_back(std::move(pfs));
    return systems_.back().get();
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Takes no lock; callers already hold lock_. Erasing destroys the file system, and with it its
// files.
void TPFSManager::ReleasePFS(TAbstractPlainFileSystem* pfs) {
  auto it = std::find_if(systems_.begin(), systems_.end(), [&](const auto& p) { return p.get() == pfs; });
  if (it != systems_.end()) systems_.erase(it);
}

// Looks up container file systems only; the second parameter is unused.
void TPFSManager::ClosePFS(const std::string& name, bool) {
  std::lock_guard guard(lock_);
  try {
    if (TAbstractPlainFileSystem* pfs = FindPFS(name, TFileStoreMode::fsmVSFS)) ReleasePFS(pfs);
  } catch (const std::exception&) {
  }
}

// An open container with this name is released first. Only an in-memory one stays registered; any
// other is destroyed on return, so callers reach it later through GetPFSHandle.
bool TPFSManager::CreateContainer(const std::string& name, const std::string& password, TDatabaseFileMode file_mode,
                                  bool in_memory) {
  std::lock_guard guard(lock_);
  try {
    if (TAbstractPlainFileSystem* open = FindPFS(name, TFileStoreMode::fsmVSFS)) ReleasePFS(open);
    auto pfs = std::make_unique<TVSFSPlainFileSystem>(name, true, in_memory, false, file_mode, password, env_);
    if (in_memory) systems_.push_back(std::move(pfs));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Uses the manager's Env, not a file system from the registry.
bool TPFSManager::IsContainerEncrypted(const std::string& name) { return hv::IsContainerEncrypted(env_, name); }

}  // namespace hv
