// The program's checked output: every write korvel makes to its output stream goes through one
// TCheckedOutput, so a write that fails (a full disk, /dev/full, a closed pipe) is never taken
// for success.
//
// Invariants: the first failed write raises TOutputError at once, so a command stops instead of
// going on with output nobody receives; after a failure every later write raises (the stream's
// std::ios_base::failure) and Finish raises TOutputError again, so a caller that swallowed the
// first error still cannot report success.
// Nothing is buffered here: each write goes straight to the target stream's buffer, and Finish
// flushes that buffer, which is where a buffered failure shows.
#pragma once

#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>

namespace korvel::cli {

// A write to the program's output that did not reach it.
class TOutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TCheckedOutput {
 public:
  // REQUIRES: target outlives this object.
  explicit TCheckedOutput(std::ostream& target);
  ~TCheckedOutput();
  TCheckedOutput(const TCheckedOutput&) = delete;
  TCheckedOutput& operator=(const TCheckedOutput&) = delete;

  // The stream the commands write to; a failed write raises TOutputError through it.
  std::ostream& Stream() { return stream_; }
  // Flushes the target; raises TOutputError when that or any earlier write failed.
  void Finish();
  // What went wrong with the output; empty while nothing has.
  const std::string& Failure() const { return buffer_.Failure(); }

 private:
  class TBuffer : public std::streambuf {
   public:
    explicit TBuffer(std::streambuf* target) : target_(target) {}
    void Fail();  // records the failure (with the system's reason when it gave one) and raises
    bool Failed() const { return !failure_.empty(); }
    const std::string& Failure() const { return failure_; }

   protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int_type overflow(int_type c) override;
    int sync() override;

   private:
    std::streambuf* target_;
    std::string failure_;
  };

  TBuffer buffer_;
  std::ostream stream_;
};

}  // namespace korvel::cli
