#include "cli/output.h"

#include <cerrno>
#include <system_error>

namespace korvel::cli {

void TCheckedOutput::TBuffer::Fail() {
  // The target's write has just failed, so errno still tells why (ENOSPC for a full disk).
  const int reason = errno;
  if (failure_.empty()) {
    failure_ = "the output could not be written";
    if (reason != 0) failure_ += " (" + std::generic_category().message(reason) + ")";
  }
  throw TOutputError(failure_);
}

std::streamsize TCheckedOutput::TBuffer::xsputn(const char* s, std::streamsize n) {
  if (Failed()) return 0;
  errno = 0;
  if (!target_ || target_->sputn(s, n) != n) Fail();
  return n;
}

TCheckedOutput::TBuffer::int_type TCheckedOutput::TBuffer::overflow(int_type c) {
  if (Failed()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  errno = 0;
  if (!target_ || traits_type::eq_int_type(target_->sputc(traits_type::to_char_type(c)),
                                           traits_type::eof()))
    Fail();
  return c;
}

int TCheckedOutput::TBuffer::sync() {
  if (Failed()) return -1;
  errno = 0;
  if (target_ && target_->pubsync() == -1) Fail();
  return 0;
}

TCheckedOutput::TCheckedOutput(std::ostream& target)
    : buffer_(target.rdbuf()), stream_(&buffer_) {
  // A failure raised in the buffer passes through the stream instead of only setting badbit.
  stream_.exceptions(std::ios::badbit);
}

TCheckedOutput::~TCheckedOutput() = default;

void TCheckedOutput::Finish() {
  if (!buffer_.Failed()) stream_.flush();
  if (buffer_.Failed()) throw TOutputError(buffer_.Failure());
}

}  // namespace korvel::cli
