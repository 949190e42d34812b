// A stream over one BLOB field of the active record. Components return their own subclass from
// TDataSet::CreateBlobStream; what happens to written data on release is theirs to decide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hv {

enum class TBlobStreamMode { bmRead, bmWrite, bmReadWrite };
enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TBlobStream {
 public:
  virtual ~TBlobStream() = default;
  virtual size_t Read(void* buffer, size_t count) = 0;
  virtual size_t Write(const void* buffer, size_t count) = 0;
  // Returns the new position; positions before 0 are clamped to 0.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size() = 0;

  // The whole stream from its start, as bytes (Windows-1252 for memo fields).
  std::string ReadAll();
  // Replaces the content written so far from the current position on with data.
  void WriteAll(const std::string& data) { Write(data.data(), data.size()); }
};

}  // namespace hv
