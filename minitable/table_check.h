// A structure check of a whole table, independent of the engine's own bookkeeping: it decodes
// every file and reports what does not fit together.
#pragma once

#include <string>
#include <vector>

#include "platform/file.h"

namespace hv::minitable {

// Reads the table named by `table_name` (opened read-only, refusing other writers meanwhile) and
// returns one line per fault: the free record chain, every index holding each live record once
// in key order, page lists that agree with their pages and free page chains, BLOB chains, their
// owners and the free block chain. An empty result means the table is sound.
std::vector<std::string> CheckTable(const std::string& table_name, Env& env = Env::Default());

}  // namespace hv::minitable
