// The engine's exception classes. Messages are the table engine's own texts.
#pragma once

#include <stdexcept>
#include <string>

namespace hv::minitable {

// Base of every failure the engine raises; also raised on its own for index-structure damage and
// invalid field values.
class EMTBError : public std::runtime_error {
 public:
  explicit EMTBError(const std::string& message) : std::runtime_error(message) {}
};

// Table-level operations: cursor, search, append, update, delete.
class EMiniTbDBError : public EMTBError {
 public:
  using EMTBError::EMTBError;
};

// The record file and its cache.
class EMiniTbRecMgrError : public EMTBError {
 public:
  using EMTBError::EMTBError;
};

// The BLOB file.
class EBlobError : public EMTBError {
 public:
  using EMTBError::EMTBError;
};

// Another record already holds the primary key.
class EDuplicateKeyError : public EMiniTbDBError {
 public:
  using EMiniTbDBError::EMiniTbDBError;
};

// Message texts.
inline constexpr const char* kMsgMtdIo = "I/O error on mtd file";
inline constexpr const char* kMsgBlobAccess = "Internal error in blob access";
inline constexpr const char* kMsgIndexCorrupt = "Index structure may be corrupted. Suggest rebuild";
inline constexpr const char* kMsgSearchFailed = "Internal error in table - table may be corrupted";
inline constexpr const char* kMsgTableOps = "Internal error in table operations";
inline constexpr const char* kMsgDuplicateKey = "Key violation due to duplicate record.";
inline constexpr const char* kMsgRangeEmpty = "Current range is empty";
inline constexpr const char* kMsgTooManyFields = "Number of fields in table exceeds maximum";
inline constexpr const char* kMsgTooManyIndexes = "Number of indexes in table exceeds maximum";

}  // namespace hv::minitable
