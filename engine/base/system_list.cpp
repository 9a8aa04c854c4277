/*
 * A growable array of untyped pointers in engine memory, with count_ items at the front of a block
 * that has room for capacity_ items. Add and Insert call Grow when the block is full. Delete and
 * Insert shift the tail with memmove, and Move is a Get, a Delete and an Insert. Clear frees the
 * array but not the items. A bad index, count or capacity raises EListError with the value in the
 * message.
 */
#include "engine/base/system_list.h"

#include <cstdio>
#include <cstring>

#include "engine/base/engine_memory.h"
#include "engine/base/locale.h"
#include "platform/rtl/exceptions.h"

namespace korvel {
namespace {
constexpr const char* kIndexError = "List index out of bounds (%d)";
constexpr const char* kCapacityError = "List capacity out of bounds (%d)";
constexpr const char* kCountError = "List count out of bounds (%d)";
}  // namespace

TSystemList::~TSystemList() { Clear(); }

int32_t TSystemList::Add(void* item) {
  if (count_ == capacity_) Grow();
  list_[count_] = item;
  // Returns the new item's index, which is the count before the add.
  return count_++;
}

void TSystemList::Insert(int32_t index, void* item) {
  if (index < 0 || index > count_) Error(kIndexError, index);
  if (count_ == capacity_) Grow();
  // Shifts count_ - index pointers up one slot; an insert at count_ moves none.
  std::memmove(list_ + index + 1, list_ + index,
               static_cast<size_t>(count_ - index) * sizeof(void*));
  list_[index] = item;
  ++count_;
}

void TSystemList::Delete(int32_t index) {
  if (index < 0 || index >= count_) Error(kIndexError, index);
  --count_;
  std::memmove(list_ + index, list_ + index + 1,
               static_cast<size_t>(count_ - index) * sizeof(void*));
}

void* TSystemList::Get(int32_t index) const {
  if (index < 0 || index >= count_) Error(kIndexError, index);
  return list_[index];
}

void TSystemList::Move(int32_t curIndex, int32_t newIndex) {
  if (curIndex == newIndex) return;
  if (newIndex < 0 || newIndex >= count_) Error(kIndexError, newIndex);
  void* item = Get(curIndex);
  // After Delete the list is one shorter, and newIndex was checked against the old count, so
  // Insert still accepts it and the item ends at newIndex.
  Delete(curIndex);
  Insert(newIndex, item);
}

void TSystemList::SetCapacity(int32_t newCapacity) {
  if (newCapacity < count_ || newCapacity > kMaxListSize) Error(kCapacityError, newCapacity);
  if (newCapacity == capacity_) return;
  if (newCapacity == 0) {
    EngineFree(list_);
  } else {
    list_ = static_cast<void**>(
        EngineRealloc(list_, static_cast<std::ptrdiff_t>(newCapacity) * sizeof(void*)));
  }
  capacity_ = newCapacity;
}

void TSystemList::SetCount(int32_t newCount) {
  if (newCount < 0 || newCount > kMaxListSize) Error(kCountError, newCount);
  if (newCount > capacity_) SetCapacity(newCount);
  // Slots between the old and the new count are set to null.
  for (int32_t i = count_; i < newCount; ++i) list_[i] = nullptr;
  count_ = newCount;
}

void TSystemList::Clear() {
  SetCount(0);
  SetCapacity(0);
}

void TSystemList::Sort(CompareFunction compare) {
  if (list_ && count_ > 0) QuickSort(list_, 0, count_ - 1, compare);
}

void TSystemList::Grow() {
  // Example: capacity 0 grows by 4, 12 grows by 16, and 100 grows by 25.
  int32_t delta = capacity_ > 64 ? capacity_ / 4 : capacity_ > 8 ? 16 : 4;
  SetCapacity(capacity_ + delta);
}

void TSystemList::Error(const char* format, int32_t value) const {
  char message[64];
  // snprintf cuts the message to fit the 64-byte buffer.
  std::snprintf(message, sizeof message, format, static_cast<int>(value));
  throw EListError(message);
}

}  // namespace korvel
