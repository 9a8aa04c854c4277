// The sharing range: how the Linux and the Windows builds see each other's sharing modes.
//
// Linux keeps sharing modes with flock, which a Wine process never sees, and Wine keeps them in
// its server, which a Linux process never sees; byte-range locks are seen by both. So every open
// handle also holds a lock in this range, far past every data byte and every lock byte of the
// engine: an exclusive open the whole range, a shared open one byte of it drawn at random. An
// exclusive open is refused while any shared open holds a byte, and a shared open is refused
// while an exclusive open holds the range; a byte held by another shared open is drawn again, and
// only an exclusive holder refuses every draw. Real Windows clients, which never lock there, see
// nothing of it. The locks go with the handle.
#pragma once

#include <cstdint>
#include <random>

namespace korvel::platform {

inline constexpr uint64_t kSharingRangeStart = 0xFFFF0000u;
inline constexpr uint32_t kSharingRangeLength = 0xFFFFu;
// Draws of a shared open before a refusal counts as an exclusive holder's: with 65535 bytes, a
// run of refusals this long from other shared opens alone would need thousands of them.
inline constexpr int kSharingSlotDraws = 32;

// The offset of a byte of the range, drawn at random.
inline uint64_t DrawSharingSlot() {
  thread_local std::minstd_rand draw{std::random_device{}()};
  return kSharingRangeStart + draw() % kSharingRangeLength;
}

}  // namespace korvel::platform
