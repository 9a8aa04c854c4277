// The engine's allocator: every engine buffer comes from here and starts zero-filled.
//
// Blocks remember their size, so growth by EngineRealloc is zero-filled as well. A positive size
// that cannot be supplied raises engine error 11016; a size of 0 or less gives nullptr.
#pragma once

#include <cstddef>

namespace korvel {

// REQUIRES: nothing. Returns a zero-filled block, or nullptr for size <= 0.
void* EngineAlloc(std::ptrdiff_t size);
// Resizes block (nullptr allocates); new bytes read as zero. size <= 0 frees and gives nullptr.
void* EngineRealloc(void* block, std::ptrdiff_t size);
// Frees the block held by the variable (if any) and sets the variable to nullptr.
void EngineFree(void*& block);

template <typename T>
void EngineFree(T*& block) {
  void* p = block;
  EngineFree(p);
  block = nullptr;
}

}  // namespace korvel
