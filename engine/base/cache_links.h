// The two lists every cache of the engine keeps over its entries (records, index pages):
// TRecencyList, most recently used first, and TDirtyList, the entries changed since they were
// last written.
//
// Both are threaded through a TCacheLinks member of the entry (named by the Links template
// argument), so moving an entry to the front, taking the least recently used one and listing
// the changed ones cost no allocation and no walk of the whole cache.
// Invariants: an entry is in a recency list at most once, and its links are null outside one;
// every entry whose Dirty() is true and that was noted is in the dirty list exactly once
// (DirtyListed), while entries that are clean again stay listed until Compact.
// One thread at a time (the cache's owner).
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace korvel {

template <typename T>
struct TCacheLinks {
  T* Prev = nullptr;
  T* Next = nullptr;
  bool DirtyListed = false;
};

template <typename T, TCacheLinks<T> T::*Links>
class TRecencyList {
 public:
  T* Front() const { return head_; }
  T* Back() const { return tail_; }
  static T* Next(const T* entry) { return (entry->*Links).Next; }
  static T* Prior(const T* entry) { return (entry->*Links).Prev; }

  void LinkFront(T* entry) {
    TCacheLinks<T>& links = entry->*Links;
    links.Next = head_;
    links.Prev = nullptr;
    (head_ ? (head_->*Links).Prev : tail_) = entry;
    head_ = entry;
  }
  void Unlink(T* entry) {
    TCacheLinks<T>& links = entry->*Links;
    (links.Prev ? (links.Prev->*Links).Next : head_) = links.Next;
    (links.Next ? (links.Next->*Links).Prev : tail_) = links.Prev;
    links.Prev = links.Next = nullptr;
  }
  void MoveToFront(T* entry) {
    if (entry == head_) return;
    Unlink(entry);
    LinkFront(entry);
  }
  void Clear() { head_ = tail_ = nullptr; }

 private:
  T* head_ = nullptr;
  T* tail_ = nullptr;
};

template <typename T, TCacheLinks<T> T::*Links>
class TDirtyList {
 public:
  const std::vector<T*>& Entries() const { return entries_; }
  // The entry turned dirty.
  void Note(T* entry) {
    if ((entry->*Links).DirtyListed) return;
    (entry->*Links).DirtyListed = true;
    entries_.push_back(entry);
  }
  // Drops the entries that are clean again.
  void Compact() {
    std::erase_if(entries_, [](T* entry) {
      if (entry->Dirty()) return false;
      (entry->*Links).DirtyListed = false;
      return true;
    });
  }
  // The entry leaves the cache.
  void Forget(T* entry) {
    if (!(entry->*Links).DirtyListed) return;
    (entry->*Links).DirtyListed = false;
    std::erase(entries_, entry);
  }
  void Clear() {
    for (T* entry : entries_) (entry->*Links).DirtyListed = false;
    entries_.clear();
  }

 private:
  std::vector<T*> entries_;
};

}  // namespace korvel
