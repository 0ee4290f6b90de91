#pragma once
// The hashes shared by the engine and the tools: MurmurHash2 (32-bit, seed 0) names
// objects, labels and archive entries and checksums archive data; CRC-32 (zlib's
// polynomial) checks archive repair blocks.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace koromi::format {

// The published 32-bit MurmurHash2: the running hash starts as seed ^ length and the
// bytes are read as little-endian 4-byte words.
uint32_t murmur2(const void* data, size_t size, uint32_t seed = 0);
inline uint32_t murmur2(std::string_view s) { return murmur2(s.data(), s.size()); }

// CRC-32 as zlib's crc32(0, data, size).
uint32_t crc32(const void* data, size_t size, uint32_t crc = 0);

}  // namespace koromi::format
