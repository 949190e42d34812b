// The database component of a single-file base: base folder + "hintvault.edb", opened with the
// database password, never created when it is missing.
#pragma once

#include <memory>
#include <string>

#include "database/vault_engine.h"
#include "database/vault_table.h"
#include "update/merge.h"

namespace hv::merge {

class SingleFileBase {
 public:
  explicit SingleFileBase(const MergeContext& context);
  ~SingleFileBase();
  SingleFileBase(const SingleFileBase&) = delete;
  SingleFileBase& operator=(const SingleFileBase&) = delete;

  const std::string& Path() const { return path_; }
  // Opens the database file. Raises when it does not exist, and the engine's error when it
  // cannot be opened (a damaged file, a wrong password).
  void Connect();
  void Disconnect();
  // A table of this database, closed. Encrypted tables take the database password too.
  std::unique_ptr<vault::TVaultTable> NewTable(const std::string& table_name) const;

 private:
  std::string path_;
  std::string password_;
  // A name of its own, so that no other database component of the process that is called
  // "hintvault" is ever picked up by the tables.
  std::string alias_;
  vault::TVaultDatabase database_;
};

}  // namespace hv::merge
