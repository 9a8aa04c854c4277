// Explicit little- and big-endian encoding of integers and doubles in byte buffers.
//
// Every integer stored in a table file goes through these helpers, never through a memcpy of a
// struct, so the on-disk layout is the same on every host. Keys use the big-endian forms so that
// unsigned byte order follows numeric order.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

namespace korvel {

inline uint16_t DecodeU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline int16_t DecodeI16(const uint8_t* p) { return int16_t(DecodeU16(p)); }
inline uint32_t DecodeU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline int32_t DecodeI32(const uint8_t* p) { return int32_t(DecodeU32(p)); }
inline uint64_t DecodeU64(const uint8_t* p) {
  return uint64_t(DecodeU32(p)) | (uint64_t(DecodeU32(p + 4)) << 32);
}
inline int64_t DecodeI64(const uint8_t* p) { return int64_t(DecodeU64(p)); }
inline double DecodeDouble(const uint8_t* p) { return std::bit_cast<double>(DecodeU64(p)); }

inline void EncodeU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void EncodeI16(uint8_t* p, int16_t v) { EncodeU16(p, uint16_t(v)); }
inline void EncodeU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void EncodeI32(uint8_t* p, int32_t v) { EncodeU32(p, uint32_t(v)); }
inline void EncodeU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void EncodeI64(uint8_t* p, int64_t v) { EncodeU64(p, uint64_t(v)); }
inline void EncodeDouble(uint8_t* p, double v) { EncodeU64(p, std::bit_cast<uint64_t>(v)); }

inline void EncodeU16BE(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline void EncodeU32BE(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}
inline void EncodeU64BE(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (56 - 8 * i));
}
inline uint32_t DecodeU32BE(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
// One unaligned load and a byte swap on little-endian hosts.
inline uint64_t DecodeU64BE(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

// Short strings: a length byte followed by up to capacity characters.
inline std::string DecodeShortString(const uint8_t* p, size_t capacity) {
  size_t n = p[0] < capacity ? p[0] : capacity;
  return std::string(reinterpret_cast<const char*>(p + 1), n);
}
// Writes text cut to capacity characters; the unused characters are zeroed.
inline void EncodeShortString(uint8_t* p, size_t capacity, const std::string& text) {
  size_t n = text.size() < capacity ? text.size() : capacity;
  p[0] = uint8_t(n);
  std::memcpy(p + 1, text.data(), n);
  std::memset(p + 1 + n, 0, capacity - n);
}

}  // namespace korvel
