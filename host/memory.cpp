// Memory services of host/host.h over the C heap: the library host_memory,
// which every platform's host links (the fake host of the tests has its own).
#include <cstdlib>

#include "host/host.h"

namespace host {

void* GetMem(std::size_t size) {
  // malloc(0) may answer null; a zero-sized block is still a block.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw EOutOfMemory(host_messages::kOutOfMemory);
  return block;
}

void FreeMem(void* block) { std::free(block); }

}  // namespace host
