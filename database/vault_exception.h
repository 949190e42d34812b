// Errors of the single-file database engine. Most failures are plain EVaultError objects whose
// text begins with the raising class and operation; session and database errors are
// EVaultException objects that carry a numeric code and end with " - Native error: " and the code
// in five digits.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace hv::vault {

class EVaultError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A post or add that would give a unique index two records with the same key.
class EVaultKeyViolation : public EVaultError {
 public:
  using EVaultError::EVaultError;
};

class EVaultException : public EVaultError {
 public:
  // The template of code is formatted with args ("%s" and "%d" in turn); component, when not
  // empty, is put in front as "component: ".
  explicit EVaultException(int code, const std::vector<std::string>& args = {},
                           const std::string& component = "");
  int Code() const { return code_; }

  // The message template of a code, "Unknown error" for a code without one.
  static const char* Template(int code);
  static std::string Format(int code, const std::vector<std::string>& args,
                            const std::string& component);

 private:
  int code_;
};

// Codes the engine raises.
inline constexpr int kErrIndexFieldNotFound = 1067;
inline constexpr int kErrInvalidSessionName = 1072;
inline constexpr int kErrActiveSession = 1073;
inline constexpr int kErrAutoSessionName = 1074;
inline constexpr int kErrDuplicateSessionName = 1075;
inline constexpr int kErrSessionNameMissing = 1076;
inline constexpr int kErrOpenDatabase = 1080;
inline constexpr int kErrDatabaseNameMissing = 1081;
inline constexpr int kErrDuplicateDatabaseName = 1082;
inline constexpr int kErrClosedDatabase = 1083;
inline constexpr int kErrForeignDatabaseHandle = 1084;
inline constexpr int kErrNotEditing = 1085;
inline constexpr int kErrNotIndexed = 1086;
inline constexpr int kErrNilDatabaseManager = 1087;
inline constexpr int kErrVisibleList = 1089;

}  // namespace hv::vault
