// Repair of a table from its records: the record file is what the table holds, and everything
// else (indexes, the free record chain, the BLOB file's chains and free blocks, the table state)
// is rebuilt to agree with it. Used after an interrupted change and by `hvtool mti repair`.
#pragma once

#include <string>
#include <vector>

#include "minitable/table_def.h"
#include "platform/file.h"

namespace hv::minitable {

// The free record count that marks a table whose change has begun and not yet ended: a writable
// session writes it into the table state before its first change and the true count when it
// closes. A table that still holds it was left half-changed and is repaired when next opened for
// writing.
inline constexpr int32_t kChangeUnderwayFreeCount = -1;

// Repairs the files of the table `table_name`, whose definition `def` the caller has read and
// whose lock it holds. Keeps every live record that its primary key and its values allow; a
// record whose key another record already holds, or that no index can place, is freed; a BLOB
// value whose chain is broken, and a date-time value out of range, become null. Returns one line
// per thing it had to drop or change beyond the rebuild itself. Throws EMTBError when the record
// file cannot be read or written.
std::vector<std::string> RepairFiles(Env& env, const std::string& table_name, const TableDef& def);

// True when the table state in index 0's page file holds kChangeUnderwayFreeCount (read
// directly, without opening the table).
bool ChangeWasInterrupted(Env& env, const std::string& table_name, const TableDef& def);

// Opens the table (refusing other writers meanwhile) and repairs it as above.
std::vector<std::string> RepairTable(const std::string& table_name, Env& env = Env::Default());

}  // namespace hv::minitable
