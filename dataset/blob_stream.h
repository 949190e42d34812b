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

  // The whole stream from its start, as bytes (Windows-1252 for memo fields); the position ends
  // at the end of the stream.
  virtual std::string ReadAll();
  // Replaces the content written so far from the current position on with data.
  void WriteAll(const std::string& data) { Write(data.data(), data.size()); }
};

// A stream over a copy of the value held in memory. Subclasses decide in their destructor what a
// written stream does with data(); a write to a stream opened for reading goes to WriteRefused.
class TBufferedBlobStream : public TBlobStream {
 public:
  TBufferedBlobStream(std::string data, bool writable)
      : data_(std::move(data)), writable_(writable) {}

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  // A copy of the value, with no clearing of the room it takes first.
  std::string ReadAll() override;

 protected:
  // Called instead of writing when the stream is read-only; writes nothing by default.
  virtual void WriteRefused() {}
  const std::string& data() const { return data_; }
  bool written() const { return written_; }

 private:
  std::string data_;
  size_t pos_ = 0;
  bool writable_;
  bool written_ = false;
};

}  // namespace hv
