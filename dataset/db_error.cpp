/*
 * Defines the helper that raises the layer's EDatabaseError with a message.
 */
#include "dataset/db_error.h"

namespace hv {

void DatabaseError(const std::string& message) { throw EDatabaseError(message); }

}  // namespace hv
