// Consistency check of an open container: bitmaps against the pages in use, one owner per page,
// directory and map chains against the header and the file sizes, page types and checksums.
#pragma once

#include <string>
#include <vector>

#include "container/sfs/vsingle_file_system.h"

namespace hv {

// One line per fault found; empty when the container is sound.
std::vector<std::string> CheckContainer(TVSingleFileSystem& fs);

}  // namespace hv
