/*
 * Builds the exception a merge throws: the message reads like `locked (Base2003, table "cheat",
 * entry "Doom")`, the entry part left out when it is empty, and the four parts are also kept on
 * their own.
 */
#include "update/merge.h"

#include <utility>

namespace hv {
namespace {

std::string Describe(const std::string& version_key, const std::string& table,
                     const std::string& entry, const std::string& engine_message) {
  std::string text = engine_message + " (" + version_key + ", table \"" + table + "\"";
  if (!entry.empty()) text += ", entry \"" + entry + "\"";
  return text + ")";
}

}  // namespace

MergeError::MergeError(std::string version_key, std::string table, std::string entry,
                       std::string engine_message)
    : std::runtime_error(Describe(version_key, table, entry, engine_message)),
      version_key_(std::move(version_key)),
      table_(std::move(table)),
      entry_(std::move(entry)),
      engine_message_(std::move(engine_message)) {}

}  // namespace hv
