/*
 * Builds EVaultException messages from a table of error codes and printf-like templates. Format
 * looks up the template, fills each %s or %d in order from args, prefixes the component name and
 * appends the code as five zero-padded digits; the constructor passes that text to EVaultError and
 * keeps the code.
 */
#include "database/vault_exception.h"

#include <cstdio>

namespace hv::vault {
namespace {

struct CodeText {
  int code;
  const char* text;
};

constexpr CodeText kMessages[] = {
    {kErrIndexFieldNotFound, "Cannot add index. Field '%s' not found"},
    {kErrInvalidSessionName, "Invalid session name '%s'"},
    {kErrActiveSession, "Cannot perform this operation on an active session"},
    {kErrAutoSessionName, "Cannot modify SessionName while AutoSessionName is enabled"},
    {kErrDuplicateSessionName, "Duplicate session name '%s'"},
    {kErrSessionNameMissing, "Session name missing"},
    {kErrOpenDatabase, "Cannot perform this operation on an open database"},
    {kErrDatabaseNameMissing, "Database name missing"},
    {kErrDuplicateDatabaseName, "Duplicate database name '%s'"},
    {kErrClosedDatabase, "Cannot perform this operation on a closed database"},
    {kErrForeignDatabaseHandle, "Database handle owned by a different session"},
    {kErrNotEditing, "Dataset not in edit or insert mode"},
    {kErrNotIndexed, "Field '%s' is not indexed and cannot be modified"},
    {kErrNilDatabaseManager, "Database manager handle is nil"},
    {kErrVisibleList, "Internal engine error. Cannot create visible records list"},
};

}  // namespace

const char* EVaultException::Template(int code) {
  // The search is linear and the first match wins; a code missing from the table yields "Unknown
  // error".
  for (const CodeText& m : kMessages) {
    if (m.code == code) return m.text;
  }
  return "Unknown error";
}

std::string EVaultException::Format(int code, const std::vector<std::string>& args,
                                    const std::string& component) {
  const std::string tmpl = Template(code);
  std::string text;
  size_t next_arg = 0;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    // Only %s and %d are placeholders, both filled with strings: "Duplicate session name '%s'"
    // with {"Main"} gives "Duplicate session name 'Main'". Placeholders left over vanish and extra
    // arguments are dropped.
    if (tmpl[i] == '%' && i + 1 < tmpl.size() && (tmpl[i + 1] == 's' || tmpl[i + 1] == 'd')) {
      if (next_arg < args.size()) text += args[next_arg++];
      ++i;
    } else {
      text += tmpl[i];
    }
  }
  // With component "Db1" the text becomes "Db1: Session name missing".
  if (!component.empty()) text = component + ": " + text;
  char digits[16];
  // Code 42 gives "00042"; sixteen bytes hold any int.
  std::snprintf(digits, sizeof digits, "%05d", code);
  return text + " - Native error: " + digits;
}

EVaultException::EVaultException(int code, const std::vector<std::string>& args,
                                 const std::string& component)
    : EVaultError(Format(code, args, component)), code_(code) {}

}  // namespace hv::vault
