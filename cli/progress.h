// A one-line progress bar for long commands, drawn on the error stream only when the process's
// standard error is a terminal (never into files or pipes, so scripts and tests see nothing).
// Redrawn only when the shown percentage changes; Finish clears the line.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace korvel::cli {

class TProgress {
 public:
  // total: the amount of work (bytes of input), 0 when unknown.
  TProgress(std::ostream& err, std::string label, int64_t total);
  ~TProgress();
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;

  void Update(int64_t done, int64_t rows);
  void Finish();

 private:
  std::ostream& err_;
  std::string label_;
  int64_t total_;
  bool shown_;
  int lastPercent_ = -1;
  bool drawn_ = false;
};

}  // namespace korvel::cli
