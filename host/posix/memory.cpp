// Memory services of host/host.h over the C heap, for native builds.
#include <cstdlib>

#include "host/host.h"

namespace host {

void* GetMem(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw EOutOfMemory(host_messages::kOutOfMemory);
  return block;
}

void FreeMem(void* block) { std::free(block); }

}  // namespace host
