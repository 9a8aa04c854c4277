/*
 * Allocates engine blocks from the C heap with a hidden size header placed just before the
 * returned pointer. EngineRealloc uses the stored size to zero exactly the bytes added by growth,
 * and EngineFree steps back to the address the heap gave out. Pointers passed in must come from
 * these functions.
 */
#include "engine/base/engine_memory.h"

#include <cstdlib>
#include <cstring>

#include "engine/base/errors.h"

namespace korvel {
namespace {

// Each block is preceded by a header holding its size; the header keeps max alignment.
struct alignas(std::max_align_t) BlockHeader {
  std::size_t size;
};

// Only valid for pointers from EngineAlloc or EngineRealloc, whose header lies one BlockHeader
// before them.
BlockHeader* HeaderOf(void* block) { return static_cast<BlockHeader*>(block) - 1; }

}  // namespace

void* EngineAlloc(std::ptrdiff_t size) {
  if (size <= 0) return nullptr;
  auto* header = static_cast<BlockHeader*>(
      std::calloc(1, sizeof(BlockHeader) + static_cast<std::size_t>(size)));
  if (!header) RaiseEngineError(kErrOutOfMemory);
  header->size = static_cast<std::size_t>(size);
  return header + 1;
}

void* EngineRealloc(void* block, std::ptrdiff_t size) {
  if (!block) return EngineAlloc(size);
  if (size <= 0) {
    EngineFree(block);
    return nullptr;
  }
  std::size_t oldSize = HeaderOf(block)->size;
  std::size_t newSize = static_cast<std::size_t>(size);
  auto* header =
      static_cast<BlockHeader*>(std::realloc(HeaderOf(block), sizeof(BlockHeader) + newSize));
  if (!header) RaiseEngineError(kErrOutOfMemory);  // the old block stays valid
  // Growing from 10 to 16 bytes zeroes bytes 10 to 15; shrinking zeroes nothing.
  if (newSize > oldSize)
    std::memset(reinterpret_cast<char*>(header + 1) + oldSize, 0, newSize - oldSize);
  header->size = newSize;
  return header + 1;
}

void EngineFree(void*& block) {
  if (block) std::free(HeaderOf(block));
  block = nullptr;
}

}  // namespace korvel
