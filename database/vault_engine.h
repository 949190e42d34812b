// Sessions, databases and the shared managers behind them. A database component names a container
// file (single-file mode), a directory or memory; one TVaultDatabaseManager per such key is shared
// by every component that names it, and one TVaultDataManager per open table is shared by every
// dataset that opens it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "container/file/vault_file_manage.h"
#include "database/vault_data_manager.h"

namespace hv::vault {

class TVaultDatabase;
class TVaultDatabaseManager;
class TVaultTable;

// The global session lock, re-entrant; every dataset operation holds it.
std::recursive_mutex& SessionLock();

class TVaultSession {
 public:
  // Joins the global session list; a name already listed raises 1075.
  explicit TVaultSession(std::string session_name);
  ~TVaultSession();
  TVaultSession(const TVaultSession&) = delete;
  TVaultSession& operator=(const TVaultSession&) = delete;

  // The session named "Default", created with the engine.
  static TVaultSession& Default();
  // An empty name means the default session; an unknown name raises 1072.
  static TVaultSession& Find(const std::string& session_name);

  const std::string& SessionName() const { return session_name_; }
  // Refused on an active session (1073) and while AutoSessionName is on (1074); an empty name
  // raises 1076 and a listed one 1075.
  void SetSessionName(const std::string& v);
  bool AutoSessionName() const { return auto_session_name_; }
  // On: the session takes the first free name "Session1", "Session2", ... (1073 when active).
  void SetAutoSessionName(bool v);
  bool Active() const { return active_; }
  void SetActive(bool v) { active_ = v; }
  bool KeepConnections() const { return keep_connections_; }
  void SetKeepConnections(bool v) { keep_connections_ = v; }

  // The first database whose DatabaseName matches (or, for an empty name, whose file name does);
  // else a temporary database component owned by the session.
  TVaultDatabase& DatabaseFor(const std::string& database_name, const std::string& file_name);
  void AddDatabase(TVaultDatabase* db);
  void RemoveDatabase(TVaultDatabase* db);
  // Frees a temporary database component once no dataset uses it.
  void ReleaseTemporary(TVaultDatabase* db);

 private:
  std::string session_name_;
  bool auto_session_name_ = false;
  bool active_ = false;
  bool keep_connections_ = true;
  std::vector<TVaultDatabase*> databases_;
  std::vector<std::unique_ptr<TVaultDatabase>> temporary_;
};

class TVaultDatabase {
 public:
  TVaultDatabase();
  ~TVaultDatabase();  // disconnects
  TVaultDatabase(const TVaultDatabase&) = delete;
  TVaultDatabase& operator=(const TVaultDatabase&) = delete;

  // The component's name, put in front of EVaultException texts.
  const std::string& Name() const { return name_; }
  void SetName(std::string v) { name_ = std::move(v); }

  const std::string& DatabaseName() const { return database_name_; }
  void SetDatabaseName(const std::string& v);
  const std::string& DatabaseFileName() const { return database_file_name_; }
  // A different name disconnects first; a non-empty name clears the directory path.
  void SetDatabaseFileName(const std::string& v);
  const std::string& SessionName() const { return session_name_; }
  void SetSessionName(const std::string& v);
  const std::string& Password() const { return password_; }
  void SetPassword(std::string v) { password_ = std::move(v); }
  bool InMemory() const { return in_memory_; }
  void SetInMemory(bool v);
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool v) { read_only_ = v; }
  bool HandleShared() const { return handle_shared_; }
  void SetHandleShared(bool v) { handle_shared_ = v; }
  bool KeepConnection() const { return keep_connection_; }
  void SetKeepConnection(bool v) { keep_connection_ = v; }
  TDatabaseFileMode DatabaseFileMode() const { return file_mode_; }
  void SetDatabaseFileMode(TDatabaseFileMode v) { file_mode_ = v; }
  // Whether the container file is password protected.
  bool Encrypted() const;

  bool Connected() const { return manager_ != nullptr; }
  void SetConnected(bool v) { v ? Open() : Close(); }
  void Open();
  void Close();
  // Creates an empty container file (a directory needs nothing).
  void CreateDatabase();

  TVaultDatabaseManager* Manager() const { return manager_; }
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool v) { temporary_ = v; }

  // Datasets register here while open.
  void AddDataset(TVaultTable* table);
  void RemoveDataset(TVaultTable* table);
  size_t DatasetCount() const { return datasets_.size(); }

 private:
  bool IsDirectoryMode() const;
  bool IsMemoryMode() const;
  void CheckClosed() const;

  std::string name_;
  std::string database_name_;
  std::string database_file_name_;
  std::string session_name_;
  std::string password_;
  bool in_memory_ = false;
  bool read_only_ = false;
  bool handle_shared_ = false;
  bool keep_connection_ = true;
  bool temporary_ = false;
  TDatabaseFileMode file_mode_ = TDatabaseFileMode::dfmNormal;
  TVaultDatabaseManager* manager_ = nullptr;
  std::vector<TVaultTable*> datasets_;
};

class TVaultDatabaseManager {
 public:
  TVaultDatabaseManager(std::string key, TFileStoreMode kind, TDatabaseFileMode file_mode,
                        bool read_only, bool in_memory);
  ~TVaultDatabaseManager();  // releases a container

  const std::string& Key() const { return key_; }
  TFileStoreMode Kind() const { return kind_; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool v) { read_only_ = v; }
  bool InMemory() const { return in_memory_; }
  void SetInMemory(bool v) { in_memory_ = v; }

  // The plain file system of a table's file store mode (0: the manager's own kind).
  TAbstractPlainFileSystem* FileSystem(int file_store_mode);
  void SetContainer(TAbstractPlainFileSystem* pfs) { container_ = pfs; }

  std::vector<TVaultDatabase*>& Databases() { return databases_; }
  std::vector<TVaultTable*>& Datasets() { return datasets_; }

  // Under the global lock: the manager for key (case-insensitive), created when missing.
  static TVaultDatabaseManager& Acquire(const std::string& key, TFileStoreMode kind,
                                        TDatabaseFileMode file_mode, bool read_only,
                                        bool in_memory, bool* created);
  // Frees the manager when it has neither databases nor datasets.
  static void ReleaseIfUnused(TVaultDatabaseManager* manager);

 private:
  std::string key_;
  TFileStoreMode kind_;
  TDatabaseFileMode file_mode_;
  bool read_only_;
  bool in_memory_;
  TAbstractPlainFileSystem* container_ = nullptr;
  std::vector<TVaultDatabase*> databases_;
  std::vector<TVaultTable*> datasets_;
};

// What a dataset brings to a shared table.
struct DatasetOpenRequest {
  std::string password;
  int cache_size = 1000;
  bool cache_disabled = false;
  bool read_only = false;
  bool in_memory = false;
  bool temporary = false;
  bool repair = false;
  bool keep_version = false;
};

// The shared open table behind datasets, with the datasets connected to it.
struct SharedTable {
  std::string name;
  std::unique_ptr<TVaultDataManager> data;
  TVaultDatabaseManager* database = nullptr;
  std::vector<TVaultTable*> datasets;
  std::vector<DatasetOpenRequest> requests;  // parallel to datasets
  int file_store_mode = 0;
};

// vtGetDataManager: the shared table of that name (case-insensitive) on that database manager,
// created when missing.
SharedTable& vtGetDataManager(const std::string& table_name, TVaultDatabaseManager* database);
// Whether a dataset has that table open on that database manager.
bool TableInUse(const std::string& table_name, TVaultDatabaseManager* database);
// ConnectDataset: 0, or a table open result code; raises for refused combinations.
int ConnectDataset(SharedTable& table, TVaultTable* dataset, const DatasetOpenRequest& request,
                   bool* read_only_out);
// Removes the dataset; the last one closes and frees the table.
void DisconnectDataset(SharedTable& table, TVaultTable* dataset);
// The file store mode the connected datasets call for.
int DetectFileStoreMode(const SharedTable& table);

}  // namespace hv::vault
