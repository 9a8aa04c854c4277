// Packing TPage entries into a page image and back, in the four leaf compression modes.
#include <algorithm>
#include <cstring>

#include "engine/base/coding.h"
#include "engine/base/conversions.h"
#include "engine/index/page.h"

namespace korvel {
namespace {

constexpr size_t kPointerAt = 0;
constexpr size_t kSubtreeAt = 4;
constexpr size_t kPrefixAt = 8;
constexpr size_t kTrailingAt = 10;
constexpr size_t kAreaEnd = kIndexPageSize;

// Number of zero bytes at the end of bytes[0..length), at most 255.
uint16_t TrailingZeros(const uint8_t* bytes, size_t length) {
  if (length == 0) return 0;
  const uint8_t limit = uint8_t(std::min<size_t>(length, 255));
  return TrailingZeroCount(bytes + length - 1, limit);
}

// Reads packed bytes from the entry area, refusing to run past its end.
class ImageReader {
 public:
  explicit ImageReader(const uint8_t* image) : image_(image), at_(kPageHeaderSize) {}
  bool Has(size_t n) const { return at_ + n <= kAreaEnd; }
  size_t Consumed() const { return at_ - kPageHeaderSize; }
  const uint8_t* Take(size_t n) {
    const uint8_t* p = image_ + at_;
    at_ += n;
    return p;
  }

 private:
  const uint8_t* image_;
  size_t at_;
};

}  // namespace

void TPage::UnpackEntries(const uint8_t* image, uint16_t count) {
  const size_t length = KeyLength();
  if (type_ > ptRootLeaf || length == 0 || length > kMaxKeyLength) RaiseCorrupt();
  if (IsCompressedLeaf()) {
    UnpackCompressed(image, count);
    return;
  }
  const size_t packed = length + (IsNode() ? 8 : 4);
  if (size_t(count) * packed > kPageEntryArea) RaiseCorrupt();
  ResizeEntries(count);
  const uint8_t* p = image + kPageHeaderSize;
  for (int i = 1; i <= count; ++i, p += packed) {
    uint8_t* entry = Entry(i);
    std::memcpy(entry, p, length);
    EncodeU32(entry + length + kPointerAt, DecodeU32(p + length));
    if (IsNode()) EncodeU32(entry + length + kSubtreeAt, DecodeU32(p + length + 4));
  }
}

void TPage::UnpackCompressed(const uint8_t* image, uint16_t count) {
  const size_t length = KeyLength();
  const size_t suffix = SuffixBytes();
  const uint8_t mode = settings_.Compression;
  if (mode > 3) RaiseCorrupt();
  ResizeEntries(count);
  ImageReader in(image);
  for (int i = 1; i <= count; ++i) {
    uint8_t* key = Entry(i);
    size_t prefix = 0;
    size_t trailing = 0;
    if (!in.Has(2)) RaiseCorrupt();
    if (mode == 1) {
      prefix = DecodeU16(in.Take(2));
    } else if (mode == 2) {
      trailing = DecodeU16(in.Take(2));
    } else {
      const uint8_t* counts = in.Take(2);
      prefix = counts[0];
      trailing = counts[1];
    }
    if (prefix > length || (i == 1 && prefix != 0)) RaiseCorrupt();
    // The key bytes after the prefix: region (trailing zeros cut) then the kept suffix.
    const size_t rest = length - prefix;
    size_t kept = (mode == 1) ? 0 : suffix;
    if (mode == 3 && suffix > 0 && rest < 5) kept = 0;  // plain layout
    if (kept > rest || trailing > rest - kept) RaiseCorrupt();
    if (mode == 3 && suffix > 0 && rest < 5 && trailing != 0) RaiseCorrupt();
    const size_t stored = rest - kept - trailing;
    if (!in.Has(stored + kept + 4)) RaiseCorrupt();
    if (prefix > 0) std::memcpy(key, Entry(i - 1), prefix);
    std::memcpy(key + prefix, in.Take(stored), stored);
    std::memset(key + prefix + stored, 0, trailing);
    std::memcpy(key + length - kept, in.Take(kept), kept);
    EncodeU32(key + length + kPointerAt, DecodeU32(in.Take(4)));
    EncodeU16(key + length + kPrefixAt, uint16_t(prefix));
    EncodeU16(key + length + kTrailingAt, uint16_t(trailing));
  }
  // Later changes adjust UsedBytes entry by entry, so it must be exactly what the entries take.
  if (in.Consumed() != used_) RaiseCorrupt();
}

void TPage::PackEntries(uint8_t* image) const {
  const size_t length = KeyLength();
  if (IsCompressedLeaf()) {
    PackCompressed(image);
    return;
  }
  const size_t packed = length + (IsNode() ? 8 : 4);
  if (size_t(count_) * packed > kPageEntryArea) RaiseCorrupt();
  // An unpacked entry starts with its key, pointer and subtree count as they are packed (both
  // encoded little-endian), so each packed entry is one copy.
  static_assert(kPointerAt == 0 && kSubtreeAt == 4);
  uint8_t* p = image + kPageHeaderSize;
  const uint8_t* entry = entries_;
  const size_t entrySize = EntrySize();
  for (int i = 1; i <= count_; ++i, p += packed, entry += entrySize) std::memcpy(p, entry, packed);
}

void TPage::PackCompressed(uint8_t* image) const {
  if (used_ > kPageEntryArea || settings_.Compression > 3) RaiseCorrupt();
  const size_t length = KeyLength();
  const size_t suffix = SuffixBytes();
  const uint8_t mode = settings_.Compression;
  uint8_t* p = image + kPageHeaderSize;
  const uint8_t* end = image + kAreaEnd;
  const size_t entrySize = EntrySize();
  const uint8_t* key = entries_;
  for (int i = 1; i <= count_; ++i, key += entrySize) {
    const size_t prefix = DecodeU16(key + length + kPrefixAt);
    const size_t trailing = DecodeU16(key + length + kTrailingAt);
    const size_t rest = length - prefix;
    size_t kept = (mode == 1) ? 0 : suffix;
    if (mode == 3 && suffix > 0 && rest < 5) kept = 0;
    const size_t stored = rest - kept - trailing;
    if (size_t(end - p) < 2 + stored + kept + 4) RaiseCorrupt();
    if (mode == 1) {
      EncodeU16(p, uint16_t(prefix));
    } else if (mode == 2) {
      EncodeU16(p, uint16_t(trailing));
    } else {
      p[0] = uint8_t(prefix);
      p[1] = uint8_t(trailing);
    }
    p += 2;
    std::memcpy(p, key + prefix, stored);
    p += stored;
    std::memcpy(p, key + length - kept, kept);
    p += kept;
    std::memcpy(p, key + length + kPointerAt, 4);  // encoded as it is packed
    p += 4;
  }
}

// Sets entry i's prefix and trailing counts for the page's mode; returns its packed size.
uint32_t TPage::ComputeEntryCompression(int i) {
  const size_t length = KeyLength();
  const size_t suffix = SuffixBytes();
  const uint8_t mode = settings_.Compression;
  const uint8_t* key = Entry(i);
  size_t prefix = 0;
  size_t trailing = 0;
  if (mode != 2 && i > 1) {
    prefix = CommonPrefixLength(Entry(i - 1), key, uint16_t(length));
    if (mode == 3) prefix = std::min<size_t>(prefix, 255);
  }
  if (mode == 2) {
    trailing = TrailingZeros(key, length - suffix);
  } else if (mode == 3) {
    const size_t rest = length - prefix;
    if (suffix == 0)
      trailing = TrailingZeros(key + prefix, rest);
    else if (rest >= 5)
      trailing = TrailingZeros(key + prefix, rest - suffix);
  }
  uint8_t* entry = Entry(i);
  EncodeU16(entry + length + kPrefixAt, uint16_t(prefix));
  EncodeU16(entry + length + kTrailingAt, uint16_t(trailing));
  return uint32_t(length - prefix - trailing + 6);
}

}  // namespace korvel
