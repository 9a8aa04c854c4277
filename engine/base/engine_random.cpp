/*
 * Serves EngineRandom and SeedEngineRandom from one lazily built Generator that keeps a 64-bit
 * splitmix64 state behind a mutex. If nothing has seeded it, the first draw seeds it from the
 * clock, the tick count and the process id. A later Seed replaces the state, and the sequence
 * restarts from it.
 */
#include "engine/base/engine_random.h"

#include <mutex>

#include "platform/clock.h"
#include "platform/process.h"

namespace korvel {
namespace {

// splitmix64: a small generator whose every seed, 0 included, gives a full-period sequence.
class Generator {
 public:
  uint32_t Next(uint32_t range) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!seeded_) SeedLocked(ClockSeed());
    // Checked after seeding, so a range of 0 still seeds the generator but consumes no value.
    if (range == 0) return 0;
    // Multiply-shift maps the 32 high bits onto 0..range-1 without a modulo bias worth noting.
    const uint64_t bits = NextLocked() >> 32;
    // The top 32 bits are scaled by range and shifted back down. For range 4, bits 0xC0000000 give
    // 3.
    return static_cast<uint32_t>((bits * range) >> 32);
  }

  void Seed(uint64_t seed) {
    std::lock_guard<std::mutex> lock(mutex_);
    SeedLocked(seed);
  }

 private:
  static uint64_t ClockSeed() {
    const double now = platform::UnixTimeNow();
    const auto micros = static_cast<uint64_t>(now * 1e6);
    uint64_t seed = micros ^ (uint64_t(platform::TickCount()) << 32);
    seed ^= uint64_t(platform::CurrentProcessId()) * 0x9E3779B97F4A7C15ull;
    return seed;
  }

  void SeedLocked(uint64_t seed) {
    state_ = seed;
    seeded_ = true;
  }

  uint64_t NextLocked() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  std::mutex mutex_;
  uint64_t state_ = 0;
  bool seeded_ = false;
};

Generator& TheGenerator() {
  // Built on first use; C++11 makes this function-local static initialization thread-safe.
  static Generator generator;
  return generator;
}

}  // namespace

uint32_t EngineRandom(uint32_t range) { return TheGenerator().Next(range); }

void SeedEngineRandom(uint64_t seed) { TheGenerator().Seed(seed); }

}  // namespace korvel
