#include "platform/memory_status.h"

#include <sys/sysinfo.h>

#include <cstdio>
#include <cstring>

namespace koromi::platform {

namespace {

// MemAvailable of /proc/meminfo counts the page cache a program could take back, which is
// what "available" means to a user; sysinfo's free memory leaves it out.
bool meminfo_available(uint64_t& bytes) {
  std::FILE* f = std::fopen("/proc/meminfo", "r");
  if (!f) return false;
  char line[256];
  bool found = false;
  while (std::fgets(line, sizeof line, f)) {
    unsigned long long kib = 0;
    if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
      bytes = uint64_t(kib) * 1024u;
      found = true;
      break;
    }
  }
  std::fclose(f);
  return found;
}

}  // namespace

bool memory_status(MemoryStatus& out) {
  out = MemoryStatus{};
  struct sysinfo info;
  if (sysinfo(&info) != 0) return false;
  const uint64_t unit = info.mem_unit ? info.mem_unit : 1;
  out.total = uint64_t(info.totalram) * unit;
  if (!meminfo_available(out.available)) out.available = uint64_t(info.freeram + info.bufferram) * unit;
  if (out.available > out.total) out.available = out.total;
  out.load = out.total ? uint32_t((out.total - out.available) * 100 / out.total) : 0;
  return true;
}

}  // namespace koromi::platform
