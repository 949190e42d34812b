// Integrity tags and table-level encryption of records and BLOB values. Every buffer is
// encrypted as by a fresh cipher keyed from the table password, so each one decrypts on its own.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "database/table_schema.h"

namespace hv {
class TCipherAES;
}

namespace hv::vault {

// The CRC-32 digest text of data (8 Base64 characters).
std::string IntegrityTag(std::span<const std::byte> data);

// A stored tag matches only when it equals the computed tag in full; a damaged length byte that
// shortens the stored tag is a mismatch.
bool TagMatches(const std::string& stored, const std::string& computed);
// TagMatches(stored, IntegrityTag(data)), without making the computed tag a string: every read
// of an encrypted record and of a BLOB value checks one.
bool IntegrityTagMatches(const std::string& stored, std::span<const std::byte> data);

// The table's cipher, keyed once per password. Each buffer restarts the chaining at the initial
// value, which is what a fresh cipher keyed from the same password starts with: the bytes are
// those of a fresh cipher per buffer, without deriving and expanding the key for each one.
class TableCipher {
 public:
  TableCipher();
  ~TableCipher();  // wipes the copy of the password
  TableCipher(const TableCipher&) = delete;
  TableCipher& operator=(const TableCipher&) = delete;

  void Encrypt(const std::string& password, std::span<std::byte> data);
  void Decrypt(const std::string& password, std::span<std::byte> data);

 private:
  TCipherAES& KeyedFor(const std::string& password);

  std::string password_;  // the password the cipher is keyed from
  std::unique_ptr<TCipherAES> cipher_;
};

// One buffer coded by a fresh cipher keyed from password.
void EncryptBytes(const std::string& password, std::span<std::byte> data);
void DecryptBytes(const std::string& password, std::span<std::byte> data);

// Stores the tag of the plain data part into rec's tag slot, then encrypts the data part.
void EncodeRecord(const TableSchema& schema, TableCipher& cipher, const std::string& password, std::byte* rec);
void EncodeRecord(const TableSchema& schema, const std::string& password, std::byte* rec);
// Decrypts rec's data part and checks its tag; raises EVaultError on a mismatch.
void DecodeRecord(const TableSchema& schema, TableCipher& cipher, const std::string& password, std::byte* rec);
void DecodeRecord(const TableSchema& schema, const std::string& password, std::byte* rec);

}  // namespace hv::vault
