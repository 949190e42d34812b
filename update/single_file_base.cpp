#include "update/single_file_base.h"

#include <atomic>
#include <stdexcept>

#include "update/merge_support.h"

namespace hv::merge {
namespace {

std::string NextAlias() {
  static std::atomic<int> counter{0};
  return "hintvault-" + std::to_string(++counter);
}

}  // namespace

SingleFileBase::SingleFileBase(const MergeContext& context)
    : path_(FindFileInFolder(context.base_folder, "hintvault.edb")),
      password_(context.database_password),
      alias_(NextAlias()) {
  database_.SetDatabaseName(alias_);
  database_.SetDatabaseFileName(path_);
  database_.SetPassword(password_);
}

SingleFileBase::~SingleFileBase() {
  try {
    database_.Close();
  } catch (...) {
    // Closing what an error left open: the error itself is what counts.
  }
}

void SingleFileBase::Connect() {
  // Opening a missing file would create an empty database in the base folder.
  if (!FileExists(path_)) {
    throw std::runtime_error("The database file \"" + path_ + "\" does not exist");
  }
  database_.Open();
}

void SingleFileBase::Disconnect() { database_.Close(); }

std::unique_ptr<vault::TVaultTable> SingleFileBase::NewTable(const std::string& table_name) const {
  auto table = std::make_unique<vault::TVaultTable>();
  table->SetDatabaseName(alias_);
  table->SetTableName(table_name);
  table->SetPassword(password_);
  table->SetAutoIndexes(false);
  table->SetCacheEnabled(true);
  return table;
}

}  // namespace hv::merge
