/*
 * Implements the two shared hashes: MurmurHash2 is written out here, and CRC-32 is computed by
 * handing the buffer to zlib.
 */
#include "format/hash.h"

#include <zlib.h>

#include "format/bytes.h"

namespace koromi::format {

uint32_t murmur2(const void* data, size_t size, uint32_t seed) {
  constexpr uint32_t m = 0x5BD1E995;
  constexpr int r = 24;
  auto p = static_cast<const uint8_t*>(data);
  uint32_t h = seed ^ uint32_t(size);
  while (size >= 4) {
    uint32_t k = load_u32(p);
    k *= m;
    k ^= k >> r;
    k *= m;
    h *= m;
    h ^= k;
    p += 4;
    size -= 4;
  }
  // The one to three bytes left after the 4-byte words are mixed in before one more multiply; when
  // none are left, that multiply is skipped.
  switch (size) {
    case 3:
      h ^= uint32_t(p[2]) << 16;
      [[fallthrough]];
    case 2:
      h ^= uint32_t(p[1]) << 8;
      [[fallthrough]];
    case 1:
      h ^= p[0];
      h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

uint32_t crc32(const void* data, size_t size, uint32_t crc) {
  // zlib takes a uInt length; feed very large buffers in pieces.
  auto p = static_cast<const Bytef*>(data);
  uLong c = crc;
  // Each piece continues the running CRC, so the result equals a single pass over the whole
  // buffer; a size of 0 returns crc unchanged.
  while (size > 0) {
    uInt n = size > 0x40000000u ? 0x40000000u : uInt(size);
    c = ::crc32(c, p, n);
    p += n;
    size -= n;
  }
  return uint32_t(c);
}

}  // namespace koromi::format
