#include "dataset/blob_stream.h"

namespace hv {

std::string TBlobStream::ReadAll() {
  Seek(0, TSeekOrigin::soBeginning);
  std::string out(static_cast<size_t>(Size()), '\0');
  out.resize(Read(out.data(), out.size()));
  return out;
}

}  // namespace hv
