/*
 * Builds whole-value helpers on the four virtual primitives, then implements those primitives over
 * an owned string. Size, ReadAll and WriteAll each move the position, so they rely on Seek
 * honouring soBeginning and soEnd.
 */
#include "platform/data/stream.h"

#include <algorithm>
#include <cstring>

namespace korvel::data {

int64_t TStream::Size() {
  const int64_t position = Position();
  const int64_t size = Seek(0, TSeekOrigin::soEnd);
  // Puts the caller's position back, so asking the size does not disturb a read or write in
  // progress.
  SetPosition(position);
  return size;
}

std::string TStream::ReadAll() {
  SetPosition(0);
  std::string bytes;
  char chunk[4096];
  // Stops when Read returns 0: a 10,000-byte value takes chunks of 4096, 4096 and 1808, then one
  // empty read.
  for (int64_t got = Read(chunk, sizeof chunk); got > 0; got = Read(chunk, sizeof chunk)) {
    bytes.append(chunk, static_cast<size_t>(got));
  }
  return bytes;
}

void TStream::WriteAll(const std::string& bytes) {
  SetPosition(0);
  // Cutting to zero first means a shorter new value leaves no tail of the old one.
  SetSize(0);
  if (!bytes.empty()) Write(bytes.data(), static_cast<int64_t>(bytes.size()));
}

int64_t TStringStream::Read(void* buffer, int64_t count) {
  const int64_t size = static_cast<int64_t>(bytes_.size());
  // A position past the end makes size - position negative, clamped to 0; a negative count also
  // reads nothing.
  const int64_t got = std::clamp<int64_t>(size - position_, 0, std::max<int64_t>(count, 0));
  if (got > 0) std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(got));
  position_ += got;
  return got;
}

int64_t TStringStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // Writing past the end fills the gap with zero bytes: position 5 on a 3-byte string, writing 2,
  // leaves 7 bytes.
  const auto end = static_cast<size_t>(position_ + count);
  if (bytes_.size() < end) bytes_.resize(end, '\0');
  std::memcpy(bytes_.data() + position_, buffer, static_cast<size_t>(count));
  position_ += count;
  return count;
}

int64_t TStringStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = position_;
  if (origin == TSeekOrigin::soEnd) base = static_cast<int64_t>(bytes_.size());
  // Seeking before the start stops at 0; seeking past the end is allowed.
  position_ = std::max<int64_t>(base + offset, 0);
  return position_;
}

void TStringStream::SetSize(int64_t size) {
  bytes_.resize(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
  // Keeps the position within the cut string, so a later Write does not leave a zero-filled gap.
  position_ = std::min<int64_t>(position_, static_cast<int64_t>(bytes_.size()));
}

}  // namespace korvel::data
