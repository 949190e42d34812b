/*
 * Keeps process-wide registries of sessions, database components, database managers and shared
 * tables, each guarded by a recursive lock. Opening a TVaultDatabase finds its session, then
 * either borrows the manager of a connected database of the same session and name or acquires a
 * TVaultDatabaseManager keyed by directory, container file or memory name. Close unregisters the
 * component and frees the manager once nothing refers to it. Datasets reach a SharedTable through
 * vtGetDataManager and attach with ConnectDataset, which opens the TVaultDataManager for the first
 * of them. They detach with DisconnectDataset, whose last call closes and frees the table.
 */
#include "database/vault_engine.h"

#include <algorithm>

#include "database/vault_exception.h"
#include "database/vault_table.h"
#include "platform/file.h"
#include "platform/text.h"

namespace hv::vault {
namespace {

// The engine's global lists live for the whole process and are never destroyed: components
// that outlive main (a temporary database of the default session) must still find them.
std::recursive_mutex& ManagerListLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

// Guards the shared-table list; vtGetDataManager, TableInUse, ConnectDataset, DisconnectDataset
// and FreeShared take it.
std::recursive_mutex& DataManagerListLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

// Holds raw pointers: each session adds itself in its constructor and removes itself in its
// destructor, so the list never owns them.
std::vector<TVaultSession*>& Sessions() {
  static auto* sessions = new std::vector<TVaultSession*>;
  return *sessions;
}

// Each TVaultDatabase lists itself on construction and unlists itself on destruction; the list
// owns nothing.
std::vector<TVaultDatabase*>& AllDatabases() {
  static auto* databases = new std::vector<TVaultDatabase*>;
  return *databases;
}

// Owns the managers: Acquire appends one and ReleaseIfUnused erases it, which destroys it.
std::vector<std::unique_ptr<TVaultDatabaseManager>>& Managers() {
  static auto* managers = new std::vector<std::unique_ptr<TVaultDatabaseManager>>;
  return *managers;
}

// Owns the shared tables: vtGetDataManager creates entries and FreeShared destroys them.
std::vector<std::unique_ptr<SharedTable>>& SharedTables() {
  static auto* tables = new std::vector<std::unique_ptr<SharedTable>>;
  return *tables;
}

// An empty name stands for the default session, so "" and "default" compare equal; matching
// ignores case.
bool SameSession(const std::string& a, const std::string& b) {
  const std::string x = a.empty() ? "Default" : a;
  const std::string y = b.empty() ? "Default" : b;
  return EqualIgnoringCase1252(x, y);
}

template <typename T>
void Erase(std::vector<T*>& list, T* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

// Recursive because Open calls Find and CreateDatabase, and the session destructor destroys
// databases whose Close locks it again on the same thread.
std::recursive_mutex& SessionLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

// --- Sessions

namespace {

// The session itself is skipped, so renaming it to its own name in another case passes, while
// "Main" clashes with another session's "MAIN".
void CheckNewSessionName(const std::string& name, const TVaultSession* self) {
  if (name.empty()) throw EVaultException(kErrSessionNameMissing);
  for (TVaultSession* s : Sessions()) {
    if (s != self && EqualIgnoringCase1252(s->SessionName(), name)) {
      throw EVaultException(kErrDuplicateSessionName, {name});
    }
  }
}

}  // namespace

// The name is checked before the session is listed, so a duplicate that throws leaves Sessions()
// unchanged.
TVaultSession::TVaultSession(std::string session_name) : session_name_(std::move(session_name)) {
  std::lock_guard guard(SessionLock());
  CheckNewSessionName(session_name_, this);
  Sessions().push_back(this);
}

void TVaultSession::SetSessionName(const std::string& v) {
  std::lock_guard guard(SessionLock());
  // The active check comes first, so an active session reports that even when the new name is also
  // invalid.
  if (active_) throw EVaultException(kErrActiveSession);
  if (auto_session_name_) throw EVaultException(kErrAutoSessionName);
  CheckNewSessionName(v, this);
  session_name_ = v;
}

void TVaultSession::SetAutoSessionName(bool v) {
  std::lock_guard guard(SessionLock());
  // Setting the current value is a no-op, even on an active session.
  if (v == auto_session_name_) return;
  if (active_) throw EVaultException(kErrActiveSession);
  if (v) {
    // Databases find their session by name, so a generated name never repeats a listed one.
    for (int n = 1;; ++n) {
      // With Session1 and Session2 listed elsewhere, the loop tries 1 and 2, finds 3 free and
      // takes Session3; the session's own current name never counts as taken.
      const std::string name = "Session" + std::to_string(n);
      const bool taken = std::any_of(Sessions().begin(), Sessions().end(), [&](TVaultSession* s) {
        return s != this && EqualIgnoringCase1252(s->session_name_, name);
      });
      if (!taken) {
        session_name_ = name;
        break;
      }
    }
  }
  // Turning the flag off keeps the generated name.
  auto_session_name_ = v;
}

TVaultSession::~TVaultSession() {
  std::lock_guard guard(SessionLock());
  // Destroys the owned temporary databases first; each one closes and unlists itself under the
  // same recursive lock.
  temporary_.clear();
  Erase(Sessions(), this);
}

TVaultSession& TVaultSession::Default() {
  // Never deleted, so the default session and its temporary databases outlive static destruction;
  // constructing it also lists it in Sessions().
  static auto* session = new TVaultSession("Default");
  return *session;
}

TVaultSession& TVaultSession::Find(const std::string& session_name) {
  std::lock_guard guard(SessionLock());
  if (session_name.empty()) return Default();
  // Touching Default() lists it, so looking up "default" by name succeeds even before anyone has
  // asked for the default session.
  Default();  // the default session exists before any lookup
  for (TVaultSession* s : Sessions()) {
    if (EqualIgnoringCase1252(s->session_name_, session_name)) return *s;
  }
  throw EVaultException(kErrInvalidSessionName, {session_name});
}

TVaultDatabase& TVaultSession::DatabaseFor(const std::string& database_name,
                                           const std::string& file_name) {
  std::lock_guard guard(SessionLock());
  for (TVaultDatabase* db : AllDatabases()) {
    // Databases of other sessions are skipped; an empty session name on either side matches
    // Default.
    if (!SameSession(db->SessionName(), session_name_)) continue;
    // A given database name matches by name alone, ignoring case; with no database name, only an
    // unnamed database with exactly the same file name matches, so two empty names always create a
    // new temporary database.
    if (!database_name.empty() ? EqualIgnoringCase1252(db->DatabaseName(), database_name)
                               : (!file_name.empty() && db->DatabaseFileName() == file_name &&
                                  db->DatabaseName().empty())) {
      return *db;
    }
  }
  // Marked temporary so Open accepts an empty database name; the session owns it until
  // ReleaseTemporary or session destruction, and it inherits the session's keep-connections flag.
  auto db = std::make_unique<TVaultDatabase>();
  db->SetTemporary(true);
  db->SetSessionName(session_name_);
  db->SetDatabaseName(database_name);
  db->SetDatabaseFileName(file_name);
  db->SetKeepConnection(keep_connections_);
  // The name MEMORY in any case turns in-memory mode on.
  if (EqualIgnoringCase1252(database_name, "MEMORY")) db->SetInMemory(true);
  temporary_.push_back(std::move(db));
  return *temporary_.back();
}

void TVaultSession::ReleaseTemporary(TVaultDatabase* db) {
  std::lock_guard guard(SessionLock());
  // Erasing the unique_ptr destroys the database, which closes it; a pointer this session does not
  // own is ignored.
  temporary_.erase(std::remove_if(temporary_.begin(), temporary_.end(),
                                  [&](const auto& p) { return p.get() == db; }),
                   temporary_.end());
}

// --- Databases

TVaultDatabase::TVaultDatabase() {
  std::lock_guard guard(SessionLock());
  // Listed at construction, so DatabaseFor and the handle sharing in Open see it before it
  // connects.
  AllDatabases().push_back(this);
}

TVaultDatabase::~TVaultDatabase() {
  std::lock_guard guard(SessionLock());
  try {
    Close();
  } catch (const std::exception&) {
    // A destructor cannot report; closing released what it could.
  }
  Erase(AllDatabases(), this);
}

void TVaultDatabase::CheckClosed() const {
  // The component name prefixes the error text.
  if (Connected()) throw EVaultException(kErrOpenDatabase, {}, name_);
}

void TVaultDatabase::SetDatabaseName(const std::string& v) {
  CheckClosed();
  database_name_ = v;
}

void TVaultDatabase::SetDatabaseFileName(const std::string& v) {
  // An unchanged name keeps the connection; any change closes first, so the manager never refers
  // to the old file.
  if (v == database_file_name_) return;
  Close();
  database_file_name_ = v;
}

void TVaultDatabase::SetSessionName(const std::string& v) {
  CheckClosed();
  session_name_ = v;
}

void TVaultDatabase::SetInMemory(bool v) {
  CheckClosed();
  in_memory_ = v;
}

bool TVaultDatabase::IsDirectoryMode() const {
  // Paths on this platform use "/"; the original's ":" and "\" mark paths too.
  return database_name_.find_first_of(":\\/") != std::string::npos;
}

bool TVaultDatabase::IsMemoryMode() const { return EqualIgnoringCase1252(database_name_, "MEMORY"); }

bool TVaultDatabase::Encrypted() const {
  // An empty file name short-circuits, so the file system manager is not asked.
  return !database_file_name_.empty() &&
         TPFSManager::Instance().IsContainerEncrypted(database_file_name_);
}

void TVaultDatabase::AddDataset(TVaultTable* table) { datasets_.push_back(table); }
void TVaultDatabase::RemoveDataset(TVaultTable* table) { Erase(datasets_, table); }

void TVaultDatabase::CreateDatabase() {
  std::lock_guard guard(SessionLock());
  if (Connected()) throw EVaultError("CreateDatabase error. Database is connected.");
  if (database_file_name_.empty()) throw EVaultError("DatabaseFileName property is blank.");
  const std::string& file = database_file_name_;
  const size_t slash = file.find_last_of('/');
  // For "/db/a.vlt" the slash is at 3 and dir is "/db"; for "/a.vlt" it is at 0 and max(0,1) keeps
  // "/"; with no slash, "." is checked.
  const std::string dir = slash == std::string::npos ? "." : file.substr(0, std::max<size_t>(slash, 1));
  TPFSManager& pfs = TPFSManager::Instance();
  // In-memory containers skip the directory check.
  if (!in_memory_ && !pfs.env().Attributes(dir).is_directory) {
    throw EVaultError("TVaultDatabaseManager.CreateDatabase - Cannot create database file \"" +
                      file + "\" as the directory \"" + dir + "\" does not exist");
  }
  if (!pfs.CreateContainer(file, password_, file_mode_, in_memory_)) {
    throw EVaultError("TVaultDatabaseManager.CreateDatabase - Cannot create database file \"" +
                      file + "\"");
  }
}

void TVaultDatabase::Open() {
  std::lock_guard guard(SessionLock());
  // An already connected database returns at once.
  if (manager_ != nullptr) return;
  // A temporary database may have an empty name, as DatabaseFor creates for a file name alone.
  if (database_name_.empty() && !temporary_) {
    throw EVaultException(kErrDatabaseNameMissing, {}, name_);
  }
  // Find throws for an unknown session before anything is acquired; marking the session active
  // then blocks renaming it.
  TVaultSession& session = TVaultSession::Find(session_name_);
  session.SetActive(true);
  // With HandleShared set, the first other connected database of the same session and name,
  // ignoring case, lends its manager; this one only registers with it and skips all file checks.
  if (handle_shared_) {
    for (TVaultDatabase* db : AllDatabases()) {
      if (db != this && db->Connected() && SameSession(db->session_name_, session_name_) &&
          EqualIgnoringCase1252(db->database_name_, database_name_)) {
        manager_ = db->manager_;
        std::lock_guard list_guard(ManagerListLock());
        manager_->Databases().push_back(this);
        return;
      }
    }
  }
  TPFSManager& pfs = TPFSManager::Instance();
  bool created = false;
  // In directory mode, or when both names are empty, the database name itself is the directory and
  // the manager key.
  if (IsDirectoryMode() || (database_name_.empty() && database_file_name_.empty())) {
    if (!pfs.env().Attributes(database_name_).is_directory) {
      throw EVaultError("TVaultDatabase.Open - Directory \"" + database_name_ + "\" doesn't exist.");
    }
    manager_ = &TVaultDatabaseManager::Acquire(database_name_, TFileStoreMode::fsmDisk, file_mode_,
                                               read_only_, in_memory_, &created);
  } else if (!database_file_name_.empty()) {
    // The container counts as existing if it is on disk or, for in-memory mode, if the file system
    // manager already holds it in VSFS mode.
    const bool exists = pfs.env().Attributes(database_file_name_).exists ||
                        (in_memory_ && pfs.FindPFS(database_file_name_, TFileStoreMode::fsmVSFS));
    // A missing container is created first; CreateDatabase takes the recursive SessionLock again.
    if (!exists) CreateDatabase();
    manager_ = &TVaultDatabaseManager::Acquire(database_file_name_, TFileStoreMode::fsmVSFS,
                                               file_mode_, read_only_, in_memory_, &created);
    // An existing manager keeps its own flags: its read-only state passes to this component, and a
    // different in-memory flag is refused after releasing the manager if nothing else uses it.
    if (!created) {
      if (manager_->ReadOnly()) read_only_ = true;
      if (manager_->InMemory() != in_memory_) {
        TVaultDatabaseManager::ReleaseIfUnused(manager_);
        manager_ = nullptr;
        throw EVaultError("TVaultDatabaseManager.ConnectDatabase - database is already open with "
                          "other in-memory mode value.");
      }
    } else {
      // For an unencrypted container the password is cleared before the handle is requested.
      if (!pfs.IsContainerEncrypted(database_file_name_)) password_.clear();
      bool read_only = read_only_;
      TAbstractPlainFileSystem* fs = pfs.GetPFSHandle(database_file_name_, password_, file_mode_,
                                                      in_memory_, read_only, TFileStoreMode::fsmVSFS);
      if (fs == nullptr) {
        // The new manager is released on failure, so a retry starts with a fresh one.
        TVaultDatabaseManager::ReleaseIfUnused(manager_);
        manager_ = nullptr;
        throw EVaultError("TVaultDatabase.Open - Invalid password or corrupted database file.");
      }
      manager_->SetContainer(fs);
      // The flag is read again after GetPFSHandle; when set, both the manager and this component
      // become read-only.
      if (read_only) {
        manager_->SetReadOnly(true);
        read_only_ = true;
      }
    }
  } else {
    // With neither a directory nor a file name, a memory store keyed by the database name is used,
    // with in-memory forced on.
    manager_ = &TVaultDatabaseManager::Acquire(database_name_, TFileStoreMode::fsmMemory, file_mode_,
                                               read_only_, true, &created);
  }
  // Registration happens only after every check has passed, so a throw above leaves the manager's
  // list without this component.
  std::lock_guard list_guard(ManagerListLock());
  manager_->Databases().push_back(this);
}

void TVaultDatabase::Close() {
  std::lock_guard guard(SessionLock());
  // Closing an unconnected database is a no-op, so the destructor and SetDatabaseFileName can call
  // it freely.
  if (manager_ == nullptr) return;
  // Closing a dataset unregisters it, so work on a copy.
  const std::vector<TVaultTable*> open = datasets_;
  // Tables close before the manager is dropped.
  for (TVaultTable* t : open) t->Close();
  TVaultDatabaseManager* manager = manager_;
  // manager_ is cleared before unlinking, so Connected() reads false from here on.
  manager_ = nullptr;
  {
    std::lock_guard list_guard(ManagerListLock());
    Erase(manager->Databases(), this);
  }
  // A manager still used by another component or dataset stays alive.
  TVaultDatabaseManager::ReleaseIfUnused(manager);
}

// --- Database managers

TVaultDatabaseManager::TVaultDatabaseManager(std::string key, TFileStoreMode kind,
                                             TDatabaseFileMode file_mode, bool read_only,
                                             bool in_memory)
    : key_(std::move(key)),
      kind_(kind),
      file_mode_(file_mode),
      read_only_(read_only),
      in_memory_(in_memory) {}

TVaultDatabaseManager::~TVaultDatabaseManager() {
  // Only VSFS managers that received a container close it, by key and in-memory flag.
  if (kind_ == TFileStoreMode::fsmVSFS && container_ != nullptr) {
    TPFSManager::Instance().ClosePFS(key_, in_memory_);
  }
}

TAbstractPlainFileSystem* TVaultDatabaseManager::FileSystem(int file_store_mode) {
  const TFileStoreMode kind =
      file_store_mode == 0 ? kind_ : static_cast<TFileStoreMode>(file_store_mode);
  // The container is the one set by Open through SetContainer and is null before that.
  if (kind == TFileStoreMode::fsmVSFS) return container_;
  // Passing a copy keeps the call from changing the manager's own read-only flag.
  bool read_only = read_only_;
  return TPFSManager::Instance().GetPFSHandle(key_, "", file_mode_, in_memory_, read_only, kind);
}

TVaultDatabaseManager& TVaultDatabaseManager::Acquire(const std::string& key, TFileStoreMode kind,
                                                      TDatabaseFileMode file_mode, bool read_only,
                                                      bool in_memory, bool* created) {
  std::lock_guard guard(ManagerListLock());
  for (const auto& m : Managers()) {
    // Keys match ignoring case; on a hit the given kind, mode and flags are ignored, so callers
    // inspect the returned manager's flags when created is false.
    if (EqualIgnoringCase1252(m->key_, key)) {
      *created = false;
      return *m;
    }
  }
  Managers().push_back(
      std::make_unique<TVaultDatabaseManager>(key, kind, file_mode, read_only, in_memory));
  *created = true;
  return *Managers().back();
}

void TVaultDatabaseManager::ReleaseIfUnused(TVaultDatabaseManager* manager) {
  std::lock_guard guard(ManagerListLock());
  // Freed only when both its database list and its dataset list are empty.
  if (!manager->databases_.empty() || !manager->datasets_.empty()) return;
  auto& list = Managers();
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const auto& p) { return p.get() == manager; }),
             list.end());
}

// --- Shared tables

SharedTable& vtGetDataManager(const std::string& table_name, TVaultDatabaseManager* database) {
  std::lock_guard guard(DataManagerListLock());
  // A null manager is refused under the lock, before any search.
  if (database == nullptr) throw EVaultError("vtGetDataManager - nil pointer to DatabaseManager.");
  for (const auto& t : SharedTables()) {
    // Tables are keyed by manager pointer plus name, ignoring case.
    if (t->database == database && EqualIgnoringCase1252(t->name, table_name)) return *t;
  }
  auto table = std::make_unique<SharedTable>();
  table->name = table_name;
  table->database = database;
  SharedTables().push_back(std::move(table));
  return *SharedTables().back();
}

bool TableInUse(const std::string& table_name, TVaultDatabaseManager* database) {
  std::lock_guard guard(DataManagerListLock());
  for (const auto& t : SharedTables()) {
    // A listed table with no datasets counts as not in use.
    if (t->database == database && EqualIgnoringCase1252(t->name, table_name) && !t->datasets.empty()) {
      return true;
    }
  }
  return false;
}

int DetectFileStoreMode(const SharedTable& table) {
  if (table.requests.empty()) {
    throw EVaultError(
        "TVaultDataManager.DetectFileStoreMode - there is no datasets, datasetList.count = 0");
  }
  int temporary = 0, in_memory = 0, normal = 0;
  // Each request lands in one bucket, temporary first, so a request that is both temporary and
  // in-memory counts as temporary.
  for (const DatasetOpenRequest& r : table.requests) {
    if (r.temporary) ++temporary;
    else if (r.in_memory) ++in_memory;
    else ++normal;
  }
  if (temporary > 1) {
    throw EVaultError("TVaultDataManager.DetectFileStoreMode - more then one dataset was opened "
                      "in temporary mode!");
  }
  // One temporary request among any others gives 4; two in-memory requests give 3; only normal
  // requests give 0.
  if (temporary == 1) return 4;
  // Mixing in-memory and normal requests raises only when no request is temporary.
  if (in_memory > 0 && normal > 0) {
    throw EVaultError("TVaultDataManager.DetectFileStoreMode - Cannot open table in both "
                      "InMemory and not InMemory modes.");
  }
  return in_memory > 0 ? 3 : 0;
}

namespace {

void FreeShared(SharedTable& table) {
  std::lock_guard guard(DataManagerListLock());
  auto& list = SharedTables();
  // Destroys the SharedTable and its data manager; any reference the caller still holds then
  // dangles.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const auto& p) { return p.get() == &table; }),
             list.end());
}

void RemoveRequest(SharedTable& table, TVaultTable* dataset) {
  // Removes the first match from both vectors at the same index, keeping them parallel; an absent
  // dataset changes nothing.
  for (size_t i = 0; i < table.datasets.size(); ++i) {
    if (table.datasets[i] == dataset) {
      table.datasets.erase(table.datasets.begin() + static_cast<long>(i));
      table.requests.erase(table.requests.begin() + static_cast<long>(i));
      return;
    }
  }
}

}  // namespace

int ConnectDataset(SharedTable& table, TVaultTable* dataset, const DatasetOpenRequest& request,
                   bool* read_only_out) {
  std::lock_guard guard(DataManagerListLock());
  *read_only_out = request.read_only;
  // The request is checked against the stored mode only when two or more datasets are already
  // attached: in-memory needs 3, temporary needs 4, and a plain request is refused while the mode
  // is 3.
  if (table.datasets.size() >= 2) {
    if ((request.in_memory && table.file_store_mode != 3) ||
        (!request.in_memory && !request.temporary && table.file_store_mode == 3)) {
      throw EVaultError("TVaultDataManager.ConnectDataset - Cannot open dataset in both InMemory "
                        "and other modes.");
    }
    if (request.temporary && table.file_store_mode != 4) {
      throw EVaultError("TVaultDataManager.ConnectDataset - Cannot open dataset in both "
                        "Temporary and other modes.");
    }
  }
  // The request is appended before opening, so DetectFileStoreMode sees it.
  table.datasets.push_back(dataset);
  table.requests.push_back(request);
  // Joining an already open table: when encrypted, the password's first 255 characters must match;
  // a writable request makes the table writable; and a forced read-only table reports read-only.
  if (table.datasets.size() > 1 && table.data && table.data->IsOpen()) {
    TVaultDataManager& dm = *table.data;
    if (dm.Encrypted() && request.password.substr(0, 255) != dm.Password()) {
      // The request is undone before throwing, so the lists stay aligned.
      RemoveRequest(table, dataset);
      throw EVaultError("TVaultDataManager.ConnectDataset - Inavlid password for table \"" +
                        table.name + "\"");
    }
    if (!request.read_only) dm.MakeWritable();
    if (dm.ForcedReadOnly()) *read_only_out = true;
    return kOpenOk;
  }
  // On the first open, or when the table is not open, any failure code or exception removes the
  // request again.
  try {
    table.file_store_mode = DetectFileStoreMode(table);
    TAbstractPlainFileSystem* fs = table.database->FileSystem(table.file_store_mode);
    if (fs == nullptr) {
      RemoveRequest(table, dataset);
      return kOpenFilesFailed;
    }
    // The data manager is reused unless it is missing or bound to a different file system.
    if (!table.data || table.data->FileSystem() != fs) {
      table.data = std::make_unique<TVaultDataManager>(table.name, fs,
                                                       TPFSManager::Instance().env());
    }
    TableOpenParams params;
    params.password = request.password;
    params.cache_size = request.cache_size;
    params.cache_disabled = request.cache_disabled;
    // A read-only database forces the table read-only.
    params.read_only = request.read_only || table.database->ReadOnly();
    params.repair = request.repair;
    params.keep_version = request.keep_version;
    const int result = table.data->OpenTable(params);
    if (result != kOpenOk) {
      RemoveRequest(table, dataset);
      return result;
    }
    if (table.data->ReadOnly()) *read_only_out = true;
  } catch (...) {
    RemoveRequest(table, dataset);
    throw;
  }
  return kOpenOk;
}

void DisconnectDataset(SharedTable& table, TVaultTable* dataset) {
  std::lock_guard guard(DataManagerListLock());
  RemoveRequest(table, dataset);
  if (!table.datasets.empty()) {
    // Remaining datasets recompute the store mode from their requests.
    table.file_store_mode = DetectFileStoreMode(table);
    return;
  }
  if (table.data) table.data->CloseTable();
  // The last dataset closes the table and frees it; FreeShared takes the recursive lock again.
  FreeShared(table);
}

}  // namespace hv::vault
