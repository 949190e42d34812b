// hvtool collation: the string order of index keys and directory names, as JSON, so that any
// tool can reproduce it.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/collation.h"
#include "tools/command.h"

namespace hv::tool {
namespace {

void PrintTable(const char* name, const ByteTable& table) {
  std::printf("\"%s\": [", name);
  for (size_t i = 0; i < table.size(); ++i) std::printf(i == 0 ? "%u" : ", %u", table[i]);
  std::printf("]");
}

int RunCollation(const std::vector<std::string>& args) {
  if (WantsHelp(args) || !args.empty()) {
    std::fprintf(WantsHelp(args) ? stdout : stderr,
                 "usage: hvtool collation\n"
                 "prints {\"rank\": [...], \"upper\": [...]}: the rank of every Windows-1252 byte "
                 "and its upper-case form\n");
    return WantsHelp(args) ? 0 : 2;
  }
  std::printf("{");
  PrintTable("rank", RankTable());
  std::printf(", ");
  PrintTable("upper", UpperTable());
  std::printf("}\n");
  return 0;
}

const CommandRegistration kCollation("collation", "print the string collation as JSON",
                                     RunCollation);

}  // namespace
}  // namespace hv::tool
