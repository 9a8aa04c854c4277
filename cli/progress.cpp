/*
 * Draws and clears a single-line progress bar on err. The constructor decides once whether the bar
 * is shown. Update redraws it over the same line after a carriage return, and Finish, also run by
 * the destructor, blanks it.
 */
#include "cli/progress.h"

#include <ostream>
#include <string>
#include <utility>

#include "platform/terminal.h"

namespace korvel::cli {
namespace {

constexpr int kBarWidth = 30;

}  // namespace

TProgress::TProgress(std::ostream& err, std::string label, int64_t total)
    : err_(err),
      label_(std::move(label)),
      total_(total),
      shown_(platform::IsTerminal(platform::kStandardError)) {}

TProgress::~TProgress() { Finish(); }

void TProgress::Update(int64_t done, int64_t rows) {
  if (!shown_ || total_ <= 0) return;
  // Example: total 200 and done 50 give 25%, and 25 * 30 / 100 fills 7 of the 30 cells.
  const int percent = int(done >= total_ ? 100 : done * 100 / total_);
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  const int filled = percent * kBarWidth / 100;
  err_ << "\r" << label_ << " [" << std::string(size_t(filled), '#')
       << std::string(size_t(kBarWidth - filled), ' ') << "] " << percent << "% " << rows << " rows"
       << std::flush;
  drawn_ = true;
}

void TProgress::Finish() {
  if (!drawn_) return;
  err_ << "\r" << std::string(label_.size() + kBarWidth + 30, ' ') << "\r" << std::flush;
  drawn_ = false;
}

}  // namespace korvel::cli
