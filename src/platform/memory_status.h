#pragma once
// The machine's physical memory, for the scripts' machine information.
#include <cstdint>

namespace koromi::platform {

struct MemoryStatus {
  uint64_t total = 0;      // bytes of physical memory
  uint64_t available = 0;  // bytes a new program could still have without swapping
  uint32_t load = 0;       // percent of the physical memory in use (0..100)
};

// False (and zeros) when the host cannot tell.
bool memory_status(MemoryStatus& out);

}  // namespace koromi::platform
