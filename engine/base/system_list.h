// TSystemList: the engine's growable list of pointers, held in engine memory.
//
// Invariants: 0 <= Count <= Capacity <= kMaxListSize; slots [0, Count) hold the items; the array
// is nullptr exactly when Capacity is 0. The list never owns or frees its items. Misuse raises
// EListError with the run-time library's list messages. No lock: one thread at a time.
#pragma once

#include <cstdint>

namespace korvel {

class TSystemList {
 public:
  static constexpr int32_t kMaxListSize = 262140;
  using CompareFunction = int (*)(void* a, void* b);

  TSystemList() = default;
  virtual ~TSystemList();
  TSystemList(const TSystemList&) = delete;
  TSystemList& operator=(const TSystemList&) = delete;

  int32_t Add(void* item);
  void Insert(int32_t index, void* item);
  void Delete(int32_t index);  // the item itself is not freed
  void* Get(int32_t index) const;
  void* First() const { return Get(0); }
  void* Last() const { return Get(count_ - 1); }
  void Move(int32_t curIndex, int32_t newIndex);
  void SetCapacity(int32_t newCapacity);
  void SetCount(int32_t newCount);
  void Clear();
  void Sort(CompareFunction compare);

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  void** List() const { return list_; }

 protected:
  virtual void Grow();
  [[noreturn]] virtual void Error(const char* format, int32_t value) const;

 private:
  void** list_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
};

}  // namespace korvel
