/*
 * Runs a file system inside one container file. Paths resolve through the directory manager, file
 * contents through the per-file page maps, and page I/O through the page file manager with its
 * cache and journaled stream. Each changing call opens an UpdateScope; nested scopes share one
 * change, and the outermost commits it on a normal exit or rolls it back on an exception or
 * Fail(). After a rollback, Reload rebuilds the managers and drops handles whose entries vanished.
 * Handles carry an entry index, a position, a mode and an optional file key; searches keep the
 * match lists built by FindFirst in reusable slots.
 */
#include "container/sfs/vsingle_file_system.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "container/sfs/vsfs_password.h"
#include "platform/text.h"

namespace hv {
namespace {

using vsfs::DirEntry;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string CutName(const std::string& name) {
  // Names are cut the same way when stored and when looked up, so a long name finds the entry
  // created with it.
  return name.size() > vsfs::kMaxNameLength ? name.substr(0, vsfs::kMaxNameLength) : name;
}

// Splits at the last separator (a trailing separator is ignored first). has_dir is false when the
// path has no separator; dir is empty for a path directly under the root ("\name").
void SplitPath(std::string path, std::string& dir, std::string& name, bool& has_dir) {
  // "\a\b\" becomes "\a\b"; a lone separator is kept so the root stays whole.
  if (path.size() > 1 && IsSeparator(path.back())) path.pop_back();
  size_t at = std::string::npos;
  // Scans backwards: "\a\b" gives dir "\a" and name "b", and "\name" gives an empty dir.
  for (size_t i = path.size(); i-- > 0;) {
    if (IsSeparator(path[i])) {
      at = i;
      break;
    }
  }
  has_dir = at != std::string::npos;
  dir = has_dir ? path.substr(0, at) : std::string();
  name = has_dir ? path.substr(at + 1) : path;
}

bool IsRootPath(const std::string& path) { return path.size() == 1 && IsSeparator(path[0]); }

// Local wall-clock milliseconds to UTC, by the zone offset in force at that time.
int64_t LocalMsToUtcMs(int64_t local_ms) {
  const std::time_t secs = static_cast<std::time_t>(local_ms / 1000);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  return local_ms - static_cast<int64_t>(tm.tm_gmtoff) * 1000;
}

int64_t UtcMsToLocalMs(int64_t utc_ms) {
  const std::time_t secs = static_cast<std::time_t>(utc_ms / 1000);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  return utc_ms + static_cast<int64_t>(tm.tm_gmtoff) * 1000;
}

// Packed local date-time: date in the high 16 bits, time in 2-second units in the low 16 bits.
uint32_t PackedLocalTime(int64_t file_time) {
  // The local milliseconds are then split by gmtime_r, so the zone offset is not applied a second
  // time.
  const int64_t local_ms = UtcMsToLocalMs(vsfs::FileTimeToUnixMs(file_time));
  const std::time_t secs = static_cast<std::time_t>(local_ms / 1000);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  // The packed year counts from 1980 (tm_year 80); anything earlier is clamped to month 1, day 1
  // of year 0.
  if (tm.tm_year < 80) return (1u << 5 | 1u) << 16;  // before 1980: the first packed date
  const uint32_t date = static_cast<uint32_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  // Seconds are halved, so 13:05:07 packs as 13<<11 | 5<<5 | 3 = 26787, and odd seconds are lost.
  const uint32_t time = static_cast<uint32_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  return date << 16 | time;
}

bool SameLetter(char a, char b) {
  const auto ua = static_cast<uint8_t>(a);
  const auto ub = static_cast<uint8_t>(b);
  // Two bytes match when they differ only in bit 32 and both are above 64, as with 'a' (97) and
  // 'A' (65).
  return ua == ub || ((ua ^ ub) == 32 && ua > 64 && ub > 64);
}

}  // namespace

// One operation's change: committed, or rolled back when it ends by an exception or Fail(),
// unless a caller holds a longer change. Never raises: a commit or rollback that cannot finish
// leaves the journal on disk, which the next open rolls back.
class TVSingleFileSystem::UpdateScope {
 public:
  // Records how many exceptions were in flight at construction, so the destructor can tell whether
  // it runs during unwinding from an exception thrown inside the scope.
  explicit UpdateScope(TVSingleFileSystem& fs) : fs_(fs), exceptions_(std::uncaught_exceptions()) {
    fs_.BeginUpdate();
  }
  ~UpdateScope() {
    try {
      // A destructor must not throw, so any error from EndUpdate is swallowed here.
      fs_.EndUpdate(!failed_ && std::uncaught_exceptions() == exceptions_);
    } catch (...) {
    }
  }
  UpdateScope(const UpdateScope&) = delete;
  UpdateScope& operator=(const UpdateScope&) = delete;
  void Fail() { failed_ = true; }

 private:
  TVSingleFileSystem& fs_;
  int exceptions_;
  bool failed_ = false;
};

// Wildcard match, with '*' for any run, '?' for one character, and letters compared by SameLetter.
// star remembers the last '*' and resume the name position it covers. On a mismatch that '*'
// absorbs one more character: "a*c" against "abbc" retries with resume at 1, then 2, and then
// matches.
bool MatchesMask(const std::string& name, const std::string& mask) {
  if (mask == "*" || mask == "*.*") return true;
  size_t n = 0, m = 0, star = std::string::npos, resume = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      star = m++;
      resume = n;
    } else if (m < mask.size() && (mask[m] == '?' || SameLetter(mask[m], name[n]))) {
      ++m;
      ++n;
    } else if (star != std::string::npos) {
      m = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

TVSingleFileSystem::TVSingleFileSystem(Env& env, const std::string& file_name, int64_t max_part_size,
                                       int32_t extent_page_count, int32_t page_size, const std::string& password,
                                       bool in_memory, uint16_t mode)
    : env_(env), file_name_(file_name), password_(password) {
  // An in-memory create of an existing file opens it instead of replacing it.
  if (in_memory && mode == vsfs::kModeCreate && env.Attributes(file_name).exists) mode = vsfs::kModeReadWrite;
  // The password is checked before any manager is built, so a wrong password opens nothing.
  if (mode != vsfs::kModeCreate && !CheckContainerPassword(env, file_name, password)) {
    throw EVSFSError("TVSingleFileSystem.Create - invalid password specified, file name = \"" + file_name + "\"");
  }
  pages_ = std::make_unique<TPageFileManager>(env, file_name, max_part_size, extent_page_count, page_size, in_memory,
                                              password, mode);
  space_ = std::make_unique<TFreeSpaceManager>(*pages_);
  dir_ = std::make_unique<TDIRManager>(*pages_, *space_);
  dir_->Load();
  maps_ = std::make_unique<TUserFilePageMapManager>(*pages_, *space_);
  // An unencrypted container keeps no password in memory.
  if (!pages_->Encrypted()) password_.clear();
  // A new container is whole once its header is written.
  if (mode == vsfs::kModeCreate) pages_->Stream().Commit();
}

TVSingleFileSystem::~TVSingleFileSystem() {
  // Handles are dropped first, and nothing escapes the destructor.
  handles_.clear();
  try {
    // A change still open when the container closes normally is kept (one left by a caller that
    // failed was rolled back by that caller).
    pages_->Flush();
    pages_->Stream().Commit();
  } catch (...) {
  }
}

void TVSingleFileSystem::EndUpdate(bool commit) {
  if (update_depth_ > 0) --update_depth_;
  // Only the outermost scope commits or rolls back.
  if (update_depth_ > 0) return;
  if (commit) {
    pages_->Stream().Commit();
    return;
  }
  // With nothing uncommitted there is nothing to undo and no reload.
  if (!pages_->Stream().HasUncommittedChange()) return;
  pages_->Stream().Rollback();
  // Cached pages would still hold the rolled-back contents.
  pages_->ForgetCachedPages();
  Reload();
}

void TVSingleFileSystem::Reload() {
  // maps_ and dir_ hold references to space_ and pages_, so they go first and are rebuilt in
  // construction order after the header is reloaded.
  maps_.reset();
  dir_.reset();
  space_.reset();
  pages_->LoadHeader();
  space_ = std::make_unique<TFreeSpaceManager>(*pages_);
  dir_ = std::make_unique<TDIRManager>(*pages_, *space_);
  dir_->Load();
  maps_ = std::make_unique<TUserFilePageMapManager>(*pages_, *space_);
  // Each surviving handle adds its open count back to the new directory manager. Handles whose
  // entry is out of range or deleted after the rollback are dropped.
  for (auto it = handles_.begin(); it != handles_.end();) {
    if (it->second.entry >= 0 && it->second.entry < dir_->Count() && !dir_->ReadItem(it->second.entry).deleted) {
      ++dir_->OpenCount(it->second.entry);
      ++it;
    } else {
      it = handles_.erase(it);
    }
  }
}

int64_t TVSingleFileSystem::Now() const {
  // The directory keeps the resolution of a packed date-time: whole even seconds.
  const int64_t local_ms = env_.NowLocalMs();
  // Floors to an even second, also for negatives: 5500 gives 4000, and -500 gives -2000.
  const int64_t even_local_ms = local_ms - (((local_ms % 2000) + 2000) % 2000);
  return vsfs::UnixMsToFileTime(LocalMsToUtcMs(even_local_ms));
}

void TVSingleFileSystem::NoSpace(int32_t error) {
  // Only a no-space error fires OnNoSpace.
  if (error == kErrNoSpace && OnNoSpace) OnNoSpace(*this);
}

// Returns -1 for the root, an entry index, or an error code below -1. A path without a leading
// separator starts at start: "\a\..\b" walks to a, back to the root, then to b.
int32_t TVSingleFileSystem::ResolvePath(const std::string& path, int32_t start) const {
  if (path.empty()) return kErrBadPath;
  if (IsRootPath(path)) return -1;
  int32_t current = start;
  size_t i = 0;
  if (IsSeparator(path[0])) {
    current = -1;
    i = 1;
  }
  while (i < path.size()) {
    size_t end = i;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    const std::string part = path.substr(i, end - i);
    if (part.empty()) return kErrBadPath;
    if (part == "..") {
      // The root is its own parent.
      if (current != -1) {
        if (current < 0 || current >= dir_->Count()) return kErrNoComponent;
        current = dir_->ReadItem(current).parent;
      }
    } else {
      current = dir_->Find(current, CutName(part));
      if (current < 0) return kErrNoComponent;
    }
    // A doubled separator gives an empty part and kErrBadPath.
    i = end + 1;  // a trailing separator ends the walk
  }
  return current;
}

int32_t TVSingleFileSystem::CreateEntry(const std::string& path, bool directory, const std::string& file_password) {
  if (path.empty() || IsRootPath(path)) return kErrNotFound;
  std::string dir, name;
  bool has_dir = false;
  SplitPath(path, dir, name, has_dir);
  if (name.empty()) return kErrNotFound;
  int32_t parent = -1;
  // A bare name, or "\name", is created in the root.
  if (has_dir && !dir.empty()) parent = ResolvePath(dir);
  // ResolvePath errors lie below -1; -1 is the root itself.
  if (parent < -1) return kErrNotFound;
  DirEntry e;
  e.parent = parent;
  e.name = CutName(name);
  e.creation_time = e.last_write_time = e.last_access_time = Now();
  if (directory) {
    e.attributes = kFaDirectory;
    e.is_directory = 1;
  } else if (!file_password.empty()) {
    e.own_password = 1;
    e.password = BuildPasswordBlock(file_password);
  }
  int32_t index = -1;
  // The directory manager's own negative error is preferred; otherwise kErrNotFound is returned.
  if (!dir_->AddItem(e, &index)) return dir_->LastError() < 0 ? dir_->LastError() : kErrNotFound;
  return index;
}

int32_t TVSingleFileSystem::FileCreate(const std::string& name, const std::string& file_password) {
  UpdateScope scope(*this);
  last_error_ = 0;
  // An existing entry is deleted first; an open one cannot be, and that case returns
  // kErrFileIsOpen.
  if (ResolvePath(name) >= 0 && !DeleteFile(name)) return kErrFileIsOpen;
  const int32_t result = CreateEntry(name, false, file_password);
  if (result < 0) {
    last_error_ = dir_->LastError();
    NoSpace(last_error_);
  }
  return result;
}

int32_t TVSingleFileSystem::FileOpen(const std::string& name, uint16_t mode, const std::string& file_password) {
  UpdateScope scope(*this);
  last_error_ = 0;
  // The result of FileCreate is not checked; the ResolvePath below decides whether the open goes
  // on.
  if (mode == vsfs::kModeCreate) FileCreate(name, file_password);
  const int32_t index = ResolvePath(name);
  if (index < 0) return kErrNotFound;
  DirEntry e = dir_->ReadItem(index);
  if (e.is_directory || (e.attributes & kFaDirectory)) return kErrNotFound;
  std::string file_key;
  if (e.own_password) {
    std::string password = file_password;
    // Keeps asking OnPasswordRequest until the check passes. A missing callback, or one that
    // returns false, ends the open with kErrNotFound.
    while (!CheckPassword(e.password, password, file_key)) {
      if (!OnPasswordRequest || !OnPasswordRequest(*this, name, password)) return kErrNotFound;
    }
  }
  // A nonzero open count makes DeleteFile and RenameFile refuse the entry.
  ++dir_->OpenCount(index);
  if (!ReadOnly()) {
    e.last_access_time = Now();
    dir_->WriteItem(index, e);
  }
  // Handle numbers only increase and are never reused.
  const int32_t handle = next_handle_++;
  handles_[handle] = Handle{index, 0, mode, std::move(file_key)};
  return handle;
}

void TVSingleFileSystem::FileClose(int32_t handle) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) return;
  int32_t& count = dir_->OpenCount(it->second.entry);
  // The count never drops below zero.
  if (count > 0) --count;
  handles_.erase(it);
}

int64_t TVSingleFileSystem::FileSize(int32_t handle) const {
  auto it = handles_.find(handle);
  return it == handles_.end() ? int64_t{kErrBadHandle} : dir_->ReadItem(it->second.entry).file_size;
}

const std::vector<int32_t>* TVSingleFileSystem::DataPages(const DirEntry& e) {
  // The pointer lies in the map cache and is valid only until the cache drops that file.
  return e.first_map_page == -1 ? nullptr : &maps_->GetMaps(e).data;
}

// Reads up to 64 consecutive page numbers from list[i]: pages 10, 11, 12, 20 give a run of 3.
// Returns the run length k, and good receives how many pages were read.
int32_t TVSingleFileSystem::ReadRun(const Handle& h, const std::vector<int32_t>& list, size_t i, size_t end,
                                    std::byte* out, int32_t& good) {
  constexpr size_t kMaxRun = 64;
  const bool cached = KeyOf(h) == nullptr;
  const int32_t start = list[i];
  size_t k = 1;
  // A run ends before a page the cache holds: that one is not read again.
  while (i + k < end && k < kMaxRun && list[i + k] == start + static_cast<int32_t>(k) &&
         !(cached && pages_->Cache().Find(list[i + k]) != nullptr)) {
    ++k;
  }
  good = pages_->ReadPageRun(start, static_cast<int32_t>(k), KeyOf(h), out);
  if (good < static_cast<int32_t>(k)) last_error_ = pages_->LastError();
  if (cached) {
    const size_t page_size = static_cast<size_t>(pages_->Header().page_size);
    for (int32_t j = 0; j < good; ++j) {
      // Only pages the cache accepts are stored, as their data after the page header.
      if (!pages_->Cache().WorthKeeping(start + j)) continue;
      pages_->Cache().Put(start + j, out + static_cast<size_t>(j) * page_size + vsfs::PageHeader::kSize);
    }
  }
  return static_cast<int32_t>(k);
}

int64_t TVSingleFileSystem::FileRead(int32_t handle, void* buffer, int64_t count) {
  last_error_ = 0;
  auto it = handles_.find(handle);
  if (it == handles_.end()) return 0;
  Handle& h = it->second;
  const DirEntry& e = dir_->ReadItem(h.entry);
  // n is clipped to the bytes left before the end of the file.
  const int64_t n = std::min(count, e.file_size - h.position);
  if (n <= 0 || h.position < 0) return 0;
  const int32_t d = pages_->PageDataSize();
  const int64_t first = h.position / d;
  const std::vector<int32_t>* list = DataPages(e);
  if (list == nullptr || first >= static_cast<int64_t>(list->size())) {
    throw EVSFSError("TVSingleFileSystem.FileRead - no pages were found by UFM.");
  }
  // End is exclusive: with a data size of 4000, position 3000 and 6000 bytes, first is 0 and end
  // is 8999/4000 + 1 = 3.
  const size_t end = static_cast<size_t>(std::min<int64_t>((h.position + n - 1) / d + 1, static_cast<int64_t>(list->size())));
  const size_t page_size = static_cast<size_t>(pages_->Header().page_size);
  // Pages read with the container's key come from (and go to) the page cache; a file with a
  // password of its own reads past it.
  const bool cached = KeyOf(h) == nullptr;
  auto* out = static_cast<std::byte*>(buffer);
  int64_t done = 0;
  const auto take = [&](const std::byte* data) {
    // Only the first page copied starts at an offset inside the page.
    const int64_t offset = done == 0 ? h.position % d : 0;
    const int64_t chunk = std::min<int64_t>(d - offset, n - done);
    std::memcpy(out + done, data + offset, static_cast<size_t>(chunk));
    done += chunk;
  };
  for (size_t i = static_cast<size_t>(first); i < end && done < n;) {
    if (const std::byte* data = cached ? pages_->Cache().Find((*list)[i]) : nullptr) {
      take(data);
      ++i;
      continue;
    }
    // Runs of consecutive pages the cache does not hold come in with one read each.
    const size_t room = page_size * std::min<size_t>(end - i, 64);
    if (run_.size() < room) run_.resize(room);
    int32_t good = 0;
    const int32_t k = ReadRun(h, *list, i, end, run_.data(), good);
    for (int32_t j = 0; j < good && done < n; ++j) take(run_.data() + static_cast<size_t>(j) * page_size + vsfs::PageHeader::kSize);
    // A short read stops the loop; the bytes delivered so far are returned, and the position
    // advances by them.
    if (good < k) break;
    i += static_cast<size_t>(k);
  }
  h.position += done;
  return done;
}

bool TVSingleFileSystem::PagesForWrite(DirEntry& e, int64_t position, int64_t count,
                                       std::vector<int32_t>& list) {
  // A file that had no map may gain one during the call; that new map is released on failure.
  // Callers mark their scope failed on false, so the rollback undoes the rest.
  const int32_t old_first_map = e.first_map_page;
  bool ok = false;
  try {
    ok = maps_->GetFilePages(e, true, count, position, list);
  } catch (...) {
    if (e.first_map_page != old_first_map) maps_->ReleaseAll(e);
    throw;
  }
  if (!ok) {
    if (old_first_map == -1 && e.first_map_page != -1) maps_->ReleaseAll(e);
    last_error_ = maps_->LastError();
    NoSpace(last_error_);
  }
  return ok;
}

int64_t TVSingleFileSystem::FileWrite(int32_t handle, const void* buffer, int64_t count) {
  UpdateScope scope(*this);
  last_error_ = 0;
  auto it = handles_.find(handle);
  if (count <= 0 || it == handles_.end()) return 0;
  Handle& h = it->second;
  if (h.position < 0) return 0;
  DirEntry e = dir_->ReadItem(h.entry);
  std::vector<int32_t> list;
  // An empty page list also fails the write.
  if (!PagesForWrite(e, h.position, count, list) || list.empty()) {
    scope.Fail();
    return 0;
  }
  // A file's pages lie scattered over the container: their old contents are kept together.
  pages_->ProtectPages(list);
  const int32_t d = pages_->PageDataSize();
  // AES is used when the file has its own password or the container is encrypted.
  const uint8_t encryption = (e.own_password || pages_->Encrypted()) ? vsfs::kEncryptAes : vsfs::kEncryptNone;
  TPageRecord rec = TPageRecord::Fresh(d);
  const auto* in = static_cast<const std::byte*>(buffer);
  int64_t done = 0;
  constexpr size_t kMaxRun = 64;
  for (size_t i = 0; i < list.size() && done < count;) {
    const int64_t offset = i == 0 ? h.position % d : 0;
    // Runs of consecutive pages written whole go out with one call.
    size_t k = 0;
    // A run needs page-aligned data, a full page of input for each page, and consecutive page
    // numbers. With a data size of 4000, 10000 bytes left and pages 7, 8, 9, k is 2.
    while (offset == 0 && i + k < list.size() && k < kMaxRun && count - done - static_cast<int64_t>(k) * d >= d &&
           list[i + k] == list[i] + static_cast<int32_t>(k)) {
      ++k;
    }
    if (k > 0) {
      const int32_t good = pages_->WritePageRun(list[i], static_cast<int32_t>(k), in + done, vsfs::kPageData,
                                                encryption, KeyOf(h));
      done += static_cast<int64_t>(good) * d;
      if (good < static_cast<int32_t>(k)) {
        last_error_ = pages_->LastError();
        break;
      }
      i += k;
      continue;
    }
    const int64_t chunk = std::min<int64_t>(d - offset, count - done);
    // A page written in part is read first, so its untouched bytes survive.
    if (offset > 0 || chunk < d) {
      if (!pages_->ReadPage(rec, list[i], false, KeyOf(h), d)) {
        last_error_ = pages_->LastError();
        break;
      }
    }
    std::memcpy(rec.data.data() + offset, in + done, static_cast<size_t>(chunk));
    rec.header.page_type = vsfs::kPageData;
    rec.header.encryption_type = encryption;
    rec.header.checksum_type = vsfs::kChecksumXor;
    if (!pages_->WritePage(rec, list[i], KeyOf(h), d)) {
      last_error_ = pages_->LastError();
      break;
    }
    done += chunk;
    ++i;
  }
  h.position += done;
  // The size only grows; writing inside the file leaves it as it was.
  e.file_size = std::max(e.file_size, h.position);
  if (done < count && e.first_map_page != -1) {
    // Pages taken for bytes that were never written go back, so the map matches the size.
    const int64_t keep = (e.file_size + d - 1) / d;
    const int64_t have = static_cast<int64_t>(maps_->GetMaps(e).data.size());
    if (have > keep) maps_->DeletePagesFromEOF(e, static_cast<int32_t>(have - keep));
  }
  e.last_write_time = Now();
  dir_->WriteItem(h.entry, e);
  // A short write fails the scope, so the outermost scope rolls the whole change back.
  if (done < count) scope.Fail();
  return done;
}

bool TVSingleFileSystem::FileReserve(int32_t handle, int64_t position, int64_t count) {
  UpdateScope scope(*this);
  last_error_ = 0;
  auto it = handles_.find(handle);
  // Bad arguments and unknown handles report success with nothing done.
  if (count <= 0 || position < 0 || it == handles_.end()) return true;
  const int32_t index = it->second.entry;
  DirEntry e = dir_->ReadItem(index);
  // A range already inside the size needs no pages.
  if (position + count <= e.file_size) return true;
  const int32_t old_first_map = e.first_map_page;
  const size_t old_pages = old_first_map == -1 ? 0 : maps_->GetMaps(e).data.size();
  std::vector<int32_t> list;
  if (!PagesForWrite(e, position, count, list)) {
    scope.Fail();
    return false;
  }
  // The entry keeps counting every page its map lists: a map read again from the pages (once
  // dropped from the map cache) is read as far as the size says.
  if (e.first_map_page != old_first_map || maps_->GetMaps(e).data.size() != old_pages) {
    // The size is moved only when pages were actually added.
    e.file_size = position + count;
    dir_->WriteItem(index, e);
  }
  return true;
}

int64_t TVSingleFileSystem::FileSeek(int32_t handle, int origin, int64_t offset) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) return 0;
  Handle& h = it->second;
  switch (origin) {
    // Origins are 0 for the start, 1 for the current position and 2 for the end; any other origin
    // leaves the position as it is. Nothing bounds the result, and a negative position makes reads
    // and writes return 0.
    case 0: h.position = offset; break;
    case 1: h.position += offset; break;
    case 2: h.position = dir_->ReadItem(h.entry).file_size + offset; break;
    default: break;
  }
  return h.position;
}

int64_t TVSingleFileSystem::FileSetSize(int32_t handle, int64_t size) {
  UpdateScope scope(*this);
  last_error_ = 0;
  auto it = handles_.find(handle);
  if (it == handles_.end()) return kErrBadHandle;
  // A negative size sets last_error_ and returns kErrNotFound.
  if (size < 0) return last_error_ = kErrNotFound;
  Handle& h = it->second;
  DirEntry e = dir_->ReadItem(h.entry);
  // Growth is zero-filled.
  if (!maps_->SetFileSize(e, true, size)) {
    scope.Fail();
    last_error_ = maps_->LastError();
    NoSpace(last_error_);
    return last_error_;
  }
  e.file_size = size;
  e.last_write_time = Now();
  dir_->WriteItem(h.entry, e);
  h.position = size;
  return size;
}

bool TVSingleFileSystem::DeleteFile(const std::string& name) {
  UpdateScope scope(*this);
  const int32_t index = ResolvePath(name);
  // Missing or open entries are not deleted.
  if (index < 0 || dir_->OpenCount(index) > 0) return false;
  DirEntry e = dir_->ReadItem(index);
  e.deleted = 1;
  e.last_access_time = Now();
  // Every page the entry still owns goes back, also when its size no longer counts them.
  maps_->ReleaseAll(e);
  e.file_size = 0;
  // The entry stays in the directory, marked deleted, with no pages and a size of 0.
  dir_->WriteItem(index, e);
  return true;
}

bool TVSingleFileSystem::RenameFile(const std::string& old_name, const std::string& new_name) {
  UpdateScope scope(*this);
  // An existing target is allowed only when it equals the old name ignoring case, which is a
  // rename that changes case only.
  if (ResolvePath(new_name) >= 0 && !EqualIgnoringCase1252(old_name, new_name)) return false;
  const int32_t index = ResolvePath(old_name);
  if (index < 0 || dir_->OpenCount(index) > 0) return false;
  std::string dir, name;
  bool has_dir = false;
  SplitPath(new_name, dir, name, has_dir);
  if (name.empty()) return false;
  int32_t parent = -1;
  if (has_dir && !dir.empty()) {
    parent = ResolvePath(dir);
    if (parent < -1) {
      // A missing target directory is created along with its parents.
      ForceDirectories(dir);
      parent = ResolvePath(dir);
    }
    if (parent < -1) return false;
  }
  DirEntry e = dir_->ReadItem(index);
  e.deleted = 1;
  dir_->WriteItem(index, e);
  e.parent = parent;
  e.name = CutName(name);
  e.deleted = 0;
  e.last_write_time = e.last_access_time = Now();
  dir_->WriteItem(index, e);
  return true;
}

bool TVSingleFileSystem::CreateDir(const std::string& path) {
  UpdateScope scope(*this);
  // An existing entry of that name (directory or file) is never duplicated.
  if (path.empty() || IsRootPath(path) || ResolvePath(path) >= 0) return false;
  return CreateEntry(path, true, std::string()) >= 0;
}

bool TVSingleFileSystem::ForceDirectories(const std::string& path) {
  UpdateScope scope(*this);
  if (path.empty()) return false;
  std::string dir, name;
  bool has_dir = false;
  SplitPath(path, dir, name, has_dir);
  // A bare name is made in the current directory; otherwise each missing parent is forced first,
  // recursively.
  if (!has_dir) return DirectoryExists(path) || CreateDir(path);
  if (!dir.empty() && !DirectoryExists(dir) && !ForceDirectories(dir)) {
    throw EVSFSError("TDIRManager.ForceDirectories - ForceDirectories error!");
  }
  const std::string full = dir + "\\" + name;
  return DirectoryExists(full) || CreateDir(full);
}

bool TVSingleFileSystem::DirectoryExists(const std::string& path) {
  // "." and a lone separator always count as existing.
  if (path == "\\" || path == "/" || path == ".") return true;
  TSearchRec rec;
  // A search with the directory attribute finds the entry, and the found attributes must show a
  // directory.
  const bool found = FindFirst(path, kFaDirectory, rec) == 0 && (rec.attr & kFaDirectory);
  FindClose(rec);
  return found;
}

void TVSingleFileSystem::FillSearchRec(int32_t index, TSearchRec& rec) const {
  const DirEntry& e = dir_->ReadItem(index);
  rec.name = e.name;
  rec.attr = e.attributes;
  rec.size = e.file_size;
  rec.time = PackedLocalTime(e.last_write_time);
  rec.creation_time = e.creation_time;
  rec.last_access_time = e.last_access_time;
  rec.last_write_time = e.last_write_time;
}

int32_t TVSingleFileSystem::FindFirst(const std::string& path, int32_t attributes, TSearchRec& rec) {
  size_t slot = 0;
  while (slot < searches_.size() && searches_[slot].open) ++slot;
  if (slot == searches_.size()) searches_.emplace_back();
  rec.find_handle = static_cast<int32_t>(slot);
  // An entry is skipped when it has any attribute bit listed in exclude_attr.
  rec.exclude_attr = 30 & ~attributes;
  std::string dir, mask;
  bool has_dir = false;
  SplitPath(path, dir, mask, has_dir);
  int32_t parent = -1;
  if (has_dir && !dir.empty()) parent = ResolvePath(dir);
  // On these errors the slot stays closed and can be reused.
  if (parent < -1) return kErrBadPath;
  SearchSlot& s = searches_[slot];
  s.matches.clear();
  s.cursor = 0;
  for (const int32_t index : dir_->Children(parent)) {
    const DirEntry& e = dir_->ReadItem(index);
    if ((e.attributes & rec.exclude_attr) == 0 && MatchesMask(e.name, mask)) s.matches.push_back(index);
  }
  // With no match the slot is not opened, so FindNext on it returns kErrSearchClosed.
  if (s.matches.empty()) return kErrNoMoreFiles;
  s.open = true;
  FillSearchRec(s.matches[0], rec);
  return 0;
}

int32_t TVSingleFileSystem::FindNext(TSearchRec& rec) {
  if (rec.find_handle < 0 || static_cast<size_t>(rec.find_handle) >= searches_.size()) return kErrNoMoreFiles;
  SearchSlot& s = searches_[static_cast<size_t>(rec.find_handle)];
  if (!s.open) return kErrSearchClosed;
  // At the last match, FindNext returns kErrNoMoreFiles without moving the cursor.
  if (s.cursor + 1 >= s.matches.size()) return kErrNoMoreFiles;
  ++s.cursor;
  // An entry deleted since FindFirst is reported as it was found.
  FillSearchRec(s.matches[s.cursor], rec);
  return 0;
}

void TVSingleFileSystem::FindClose(TSearchRec& rec) {
  if (rec.find_handle >= 0 && static_cast<size_t>(rec.find_handle) < searches_.size()) {
    SearchSlot& s = searches_[static_cast<size_t>(rec.find_handle)];
    // A closed slot is free for the next FindFirst.
    s.open = false;
    s.matches.clear();
  }
}

}  // namespace hv
