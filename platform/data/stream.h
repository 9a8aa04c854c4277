// TStream: the byte stream through which BLOB field values are read and written. A concrete
// dataset returns one from CreateBlobStream; the BLOB field classes read and write whole values
// through it.
//
// Invariants: 0 <= Position(); Read never reads past Size() (it returns fewer bytes instead);
// Write at Position() grows the stream as needed. A stream is used by one thread.
#pragma once

#include <cstdint>
#include <string>

namespace korvel::data {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Bytes read into `buffer` (at most `count`; 0 at the end).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Bytes written from `buffer` (`count`, or fewer when the stream cannot take them).
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // The new position.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  // Cuts or extends the stream to `size` bytes.
  virtual void SetSize(int64_t size) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
  int64_t Size();

  // The whole content from the beginning, and a whole new content (the stream is cut to it).
  std::string ReadAll();
  void WriteAll(const std::string& bytes);
};

// A stream over a string it owns (tests, in-memory values).
class TStringStream : public TStream {
 public:
  explicit TStringStream(std::string bytes = {}) : bytes_(std::move(bytes)) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t size) override;
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
  int64_t position_ = 0;
};

}  // namespace korvel::data
