// A structural check of an open table, below the dataset: what `hvtool edb check` reports.
#pragma once

#include <string>
#include <vector>

#include "database/vault_data_manager.h"

namespace hv::vault {

// One line per fault: record count against the file size, record tags, unique row ids (none above
// the last one handed out), every field value readable (dates in the format's range), every saved
// index list a permutation of the records in key order, the BLOB record count as the file holds
// it, BLOB headers and parts inside the data file and disjoint from each other and from the free
// parts, no block without an owner, null bits against BLOB headers, every BLOB value readable.
std::vector<std::string> CheckTable(TVaultDataManager& table);

}  // namespace hv::vault
