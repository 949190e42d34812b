#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace hv {

void RandomBytes(std::span<std::byte> out) {
  size_t done = 0;
  while (done < out.size()) {
    // getrandom returns at most 32 MiB per call and may be interrupted by a signal.
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace hv
