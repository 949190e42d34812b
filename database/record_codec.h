// Integrity tags and table-level encryption of records and BLOB values. Every buffer is
// encrypted with a fresh cipher keyed from the table password, so each one decrypts on its own.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "database/table_schema.h"

namespace hv::vault {

// The CRC-32 digest text of data (8 Base64 characters).
std::string IntegrityTag(std::span<const std::byte> data);

// A stored tag matches only when it equals the computed tag in full; a damaged length byte that
// shortens the stored tag is a mismatch.
bool TagMatches(const std::string& stored, const std::string& computed);

void EncryptBytes(const std::string& password, std::span<std::byte> data);
void DecryptBytes(const std::string& password, std::span<std::byte> data);

// Stores the tag of the plain data part into rec's tag slot, then encrypts the data part.
void EncodeRecord(const TableSchema& schema, const std::string& password, std::byte* rec);
// Decrypts rec's data part and checks its tag; raises EVaultError on a mismatch.
void DecodeRecord(const TableSchema& schema, const std::string& password, std::byte* rec);

}  // namespace hv::vault
