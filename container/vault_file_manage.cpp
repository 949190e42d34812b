/*
 * Maps each database file mode to its container geometry pair; unlisted modes get the normal one.
 */
#include "container/vault_file_manage.h"

namespace hv {

TContainerGeometry GeometryOf(TDatabaseFileMode mode) {
  switch (mode) {
    case TDatabaseFileMode::dfmCompact: return {544, 2};
    case TDatabaseFileMode::dfmLarge: return {8192, 16};
    case TDatabaseFileMode::dfmNormal: break;
  }
  return {4096, 8};
}

}  // namespace hv
