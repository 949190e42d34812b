// The data-access layer's own error: what a dataset raises for failures of its state machine, its
// fields and its bookmarks. Engines keep their own exception classes; components turn open, edit
// and bookmark failures into this one.
#pragma once

#include <stdexcept>
#include <string>

namespace hv {

class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const std::string& message) : std::runtime_error(message) {}
};

// Raises EDatabaseError with the message.
[[noreturn]] void DatabaseError(const std::string& message);

}  // namespace hv
