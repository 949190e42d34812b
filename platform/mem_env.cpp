/*
 * Keeps each file as a shared Node in a map keyed by path, guarded by one mutex that both the env
 * and each MemFile lock. Open checks the creation mode, the read-only flag and the sharing
 * counters, then raises those counters, and the MemFile destructor lowers them again, so the
 * counts match the open handles. A MemFile holds its Node by shared pointer, so a file deleted or
 * renamed while open stays usable through that handle. Directories are registered explicitly or
 * inferred from file path prefixes. The clocks move only through SleepMs and SetNowLocalMs.
 */
#include "platform/mem_env.h"

#include <algorithm>

namespace hv {

struct MemEnv::Node {
  std::vector<std::byte> data;
  // Only new opens for writing check this flag; handles already open for writing keep writing.
  bool read_only = false;
  // Open handles by what they do and what they deny, for the sharing check.
  int readers = 0, writers = 0, deny_read = 0, deny_write = 0;
};

namespace {

// kReadWrite counts as both reading and writing.
bool Reads(FileAccess a) { return a != FileAccess::kWrite; }
bool Writes(FileAccess a) { return a != FileAccess::kRead; }
bool DeniesRead(FileShare s) { return s == FileShare::kDenyRead || s == FileShare::kExclusive; }
bool DeniesWrite(FileShare s) { return s == FileShare::kDenyWrite || s == FileShare::kExclusive; }

std::string Parent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

class MemEnv::MemFile final : public File {
 public:
  MemFile(MemEnv* env, std::shared_ptr<Node> node, std::string path, FileAccess access,
          FileShare share)
      : env_(env), node_(std::move(node)), path_(std::move(path)), access_(access), share_(share) {}

  // Each bool converts to 0 or 1, so every counter drops by exactly what Open added. The env must
  // outlive every MemFile, since env_ is a raw pointer used here.
  ~MemFile() override {
    std::lock_guard lock(env_->mu_);
    node_->readers -= Reads(access_);
    node_->writers -= Writes(access_);
    node_->deny_read -= DeniesRead(share_);
    node_->deny_write -= DeniesWrite(share_);
  }

  // Reading at or past the end returns 0 with no error. A read that straddles the end returns only
  // the bytes present: 10 bytes asked at offset 95 of a 100-byte file give 5.
  size_t ReadAt(uint64_t offset, std::span<std::byte> out, std::error_code& ec) override {
    std::lock_guard lock(env_->mu_);
    ec.clear();
    if (offset >= node_->data.size()) return 0;
    const size_t n = std::min<uint64_t>(out.size(), node_->data.size() - offset);
    std::copy_n(node_->data.begin() + static_cast<ptrdiff_t>(offset), n, out.begin());
    return n;
  }

  bool WriteAt(uint64_t offset, std::span<const std::byte> data, std::error_code& ec) override {
    std::lock_guard lock(env_->mu_);
    if (!Writes(access_)) {
      ec = std::make_error_code(std::errc::bad_file_descriptor);
      return false;
    }
    // The limit caps the end offset, not the byte count: with a limit of 100, 20 bytes at offset
    // 90 fail. The check comes before any resize, so a refused write leaves the file unchanged.
    if (offset + data.size() > env_->write_limit_) return Full(ec);
    // resize fills any gap before offset with zero bytes.
    if (node_->data.size() < offset + data.size()) node_->data.resize(offset + data.size());
    std::copy(data.begin(), data.end(), node_->data.begin() + static_cast<ptrdiff_t>(offset));
    ec.clear();
    return true;
  }

  uint64_t Size(std::error_code& ec) override {
    std::lock_guard lock(env_->mu_);
    ec.clear();
    return node_->data.size();
  }

  bool Truncate(uint64_t size, std::error_code& ec) override {
    std::lock_guard lock(env_->mu_);
    if (!Writes(access_)) {
      ec = std::make_error_code(std::errc::bad_file_descriptor);
      return false;
    }
    // Truncate checks only size_limit_, so it can grow a file past write_limit_.
    if (size > env_->size_limit_) return Full(ec);
    node_->data.resize(size);
    ec.clear();
    return true;
  }

  bool Flush(std::error_code& ec) override {
    ec.clear();
    return true;
  }

  const std::string& Path() const override { return path_; }

 private:
  // Both limits report "no space on device", as a full disk does.
  static bool Full(std::error_code& ec) {
    ec = std::make_error_code(std::errc::no_space_on_device);
    return false;
  }

  MemEnv* env_;
  std::shared_ptr<Node> node_;
  std::string path_;
  FileAccess access_;
  FileShare share_;
};

MemEnv::MemEnv() = default;
MemEnv::~MemEnv() = default;

void MemEnv::SetContents(const std::string& path, std::vector<std::byte> data) {
  std::lock_guard lock(mu_);
  // operator[] inserts an empty pointer for a new path. For an existing node the data is replaced
  // in place, so handles already open on it see the new bytes.
  auto& node = files_[path];
  if (!node) node = std::make_shared<Node>();
  node->data = std::move(data);
}

std::vector<std::byte> MemEnv::Contents(const std::string& path) const {
  std::lock_guard lock(mu_);
  const auto it = files_.find(path);
  // A missing file returns the same empty vector as an empty file.
  return it == files_.end() ? std::vector<std::byte>() : it->second->data;
}

void MemEnv::SetReadOnly(const std::string& path, bool read_only) {
  std::lock_guard lock(mu_);
  const auto it = files_.find(path);
  // Unknown paths are ignored, so the flag cannot be set before the file exists.
  if (it != files_.end()) it->second->read_only = read_only;
}

void MemEnv::SetLimits(uint64_t write_limit, uint64_t size_limit) {
  std::lock_guard lock(mu_);
  write_limit_ = write_limit;
  size_limit_ = size_limit;
}

std::unique_ptr<File> MemEnv::Open(const std::string& path, FileAccess access, FileShare share,
                                   FileCreation creation, std::error_code& ec) {
  std::lock_guard lock(mu_);
  auto it = files_.find(path);
  const bool exists = it != files_.end();
  // These checks run before any node is created, so a refused open never leaves a new empty file
  // behind.
  if (!exists && creation == FileCreation::kOpenExisting) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return nullptr;
  }
  if (exists && creation == FileCreation::kCreateNew) {
    ec = std::make_error_code(std::errc::file_exists);
    return nullptr;
  }
  // This check comes before the kCreateAlways truncation, so a read-only file is never emptied by
  // it.
  if (exists && Writes(access) && it->second->read_only) {
    ec = std::make_error_code(std::errc::permission_denied);
    return nullptr;
  }
  if (!exists) it = files_.emplace(path, std::make_shared<Node>()).first;
  Node& n = *it->second;
  // Checks both directions. For example, a handle reading with kDenyWrite makes a later write open
  // fail through deny_write. A later open asking kDenyRead fails while readers > 0. A node that
  // was just created has zero counters and cannot conflict.
  const bool conflict = (Reads(access) && n.deny_read > 0) || (Writes(access) && n.deny_write > 0) ||
                        (DeniesRead(share) && n.readers > 0) ||
                        (DeniesWrite(share) && n.writers > 0);
  if (conflict) {
    ec = MakeError(FileError::kSharingViolation);
    return nullptr;
  }
  // Truncation happens only after the sharing check passed, so a refused open leaves the data
  // intact.
  if (creation == FileCreation::kCreateAlways) n.data.clear();
  n.readers += Reads(access);
  n.writers += Writes(access);
  n.deny_read += DeniesRead(share);
  n.deny_write += DeniesWrite(share);
  ec.clear();
  // The handle shares the Node, which keeps it alive across Delete and Rename.
  return std::make_unique<MemFile>(this, it->second, path, access, share);
}

FileAttributes MemEnv::Attributes(const std::string& path) {
  std::lock_guard lock(mu_);
  FileAttributes a;
  if (const auto it = files_.find(path); it != files_.end()) {
    a.exists = true;
    a.size = it->second->data.size();
    a.read_only = it->second->read_only;
    return a;
  }
  // The path is not a file. It is a directory when registered or when some file lies under
  // "path/"; the slash keeps "a/b" from matching a file "a/bc". Otherwise exists stays false.
  const std::string prefix = path + "/";
  const bool is_dir = directories_.count(path) > 0 ||
                      std::any_of(files_.begin(), files_.end(), [&](const auto& f) {
                        return f.first.compare(0, prefix.size(), prefix) == 0;
                      });
  a.exists = a.is_directory = is_dir;
  return a;
}

bool MemEnv::Delete(const std::string& path, std::error_code& ec) {
  std::lock_guard lock(mu_);
  // Only file entries are removed; registered directories stay, and open handles keep their node.
  if (files_.erase(path) == 0) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return false;
  }
  ec.clear();
  return true;
}

bool MemEnv::Rename(const std::string& from, const std::string& to, std::error_code& ec) {
  std::lock_guard lock(mu_);
  auto it = files_.find(from);
  if (it == files_.end()) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return false;
  }
  auto node = it->second;
  files_.erase(it);
  // A file already at `to` loses its map entry and is replaced by the moved node.
  files_[to] = std::move(node);
  ec.clear();
  return true;
}

bool MemEnv::CreateDirectory(const std::string& path, std::error_code& ec) {
  std::lock_guard lock(mu_);
  // Creating an existing directory succeeds as well; no parent is required.
  directories_[path] = true;
  ec.clear();
  return true;
}

std::vector<std::string> MemEnv::ListDirectory(const std::string& path, std::error_code& ec) {
  std::lock_guard lock(mu_);
  std::vector<std::string> names;
  // Files "d/a" and "d/s/b" listed for "d" give "a" and "s". A path with nothing under it gives an
  // empty list without error.
  const std::string prefix = path.empty() || path.back() == '/' ? path : path + "/";
  for (const auto& [name, node] : files_) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = name.substr(prefix.size());
    const std::string first = rest.substr(0, rest.find('/'));
    // Duplicates are dropped by linear search; the order follows the map's sorted paths.
    if (std::find(names.begin(), names.end(), first) == names.end()) names.push_back(first);
  }
  for (const auto& [dir, unused] : directories_) {
    // A registered directory is added only when the listed path is its direct parent, for example
    // "d/s" when listing "d".
    if (Parent(dir) + "/" == prefix) {
      const std::string name = dir.substr(prefix.size());
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
  }
  ec.clear();
  return names;
}

// Advances both clocks by the same amount without blocking, so tests step time deterministically.
void MemEnv::SleepMs(int ms) {
  std::lock_guard lock(mu_);
  tick_ms_ += static_cast<uint64_t>(ms);
  now_ms_ += ms;
}

}  // namespace hv
