// The start window's three counts: the number of entries of each issue table.
#pragma once

#include <array>

namespace hv {
class TDataSet;
}

namespace hv::browser {

// Opens the walkthrough and console tables when they are closed, then returns the record counts
// of the PC-cheat, walkthrough and console tables, in that order. A closed PC-cheat table counts 0.
std::array<int, 3> IssueCounts(TDataSet& pc_cheats, TDataSet& walkthroughs, TDataSet& console);

}  // namespace hv::browser
