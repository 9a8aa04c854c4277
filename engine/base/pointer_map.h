// TPointerMap: finds objects by the non-zero 32-bit number they carry (a record number, a page
// offset), for the caches that must look an entry up on every access without allocating.
//
// Open addressing with linear probing over a power-of-two table kept at most half full;
// Fibonacci hashing takes the high bits of the product, so keys that differ only in high bits
// (page offsets are multiples of 4096) still spread. The map holds pointers only and never owns
// them; the number of an object must not change while it is in the map (the map keeps a copy of
// it beside the pointer). Growing rehashes, so
// a cache that reserves its capacity up front allocates nothing afterwards.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvel {

// KeyOf(const T&) returns the object's number as uint32_t; 0 means "no number" and is never
// stored.
template <typename T, auto KeyOf>
class TPointerMap {
 public:
  // Room for count objects without growing.
  void Reserve(size_t count) {
    if (count * 2 + 2 > slots_.size()) Rehash(std::bit_ceil(count * 2 + 2));
  }
  void Clear() {
    std::fill(slots_.begin(), slots_.end(), TSlot{});
    size_ = 0;
  }
  size_t Size() const { return size_; }

  T* Find(uint32_t key) const {
    if (key == 0 || slots_.empty()) return nullptr;
    for (size_t i = Home(key);; i = (i + 1) & Mask()) {
      const TSlot& slot = slots_[i];
      if (slot.Key == key || !slot.Object) return slot.Object;
    }
  }

  // REQUIRES: the object's number is not 0 and not in the map.
  void Insert(T* object) {
    Reserve(size_ + 1);
    const uint32_t key = KeyOf(*object);
    size_t i = Home(key);
    while (slots_[i].Object) i = (i + 1) & Mask();
    slots_[i] = {key, object};
    ++size_;
  }

  void Erase(uint32_t key) {
    if (key == 0 || slots_.empty()) return;
    size_t i = Home(key);
    while (slots_[i].Object && slots_[i].Key != key) i = (i + 1) & Mask();
    if (!slots_[i].Object) return;
    slots_[i] = {};
    --size_;
    // Shift the rest of the probe run back, so that no later lookup stops early at the hole.
    for (size_t j = (i + 1) & Mask(); slots_[j].Object; j = (j + 1) & Mask()) {
      const size_t home = Home(slots_[j].Key);
      const bool between = i <= j ? (home > i && home <= j) : (home > i || home <= j);
      if (!between) {
        slots_[i] = slots_[j];
        slots_[j] = {};
        i = j;
      }
    }
  }

 private:
  // The number is kept beside the pointer, so that probing never touches the objects.
  struct TSlot {
    uint32_t Key = 0;
    T* Object = nullptr;
  };

  size_t Mask() const { return slots_.size() - 1; }
  size_t Home(uint32_t key) const {
    return size_t((uint64_t(key) * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
  }
  void Rehash(size_t size) {
    std::vector<TSlot> old(size);
    old.swap(slots_);
    bits_ = std::countr_zero(size);
    size_ = 0;
    for (const TSlot& slot : old)
      if (slot.Object) Insert(slot.Object);
  }

  std::vector<TSlot> slots_;
  int bits_ = 0;
  size_t size_ = 0;
};

}  // namespace korvel
