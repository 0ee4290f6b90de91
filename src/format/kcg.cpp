/*
 * Reads, checks and writes the KCG image header. read_kcg_header only pulls the fields out, so
 * check_kcg_layout must run before any part size is trusted. write_kcg lays down the same offsets
 * that the reader takes.
 */
#include "format/kcg.h"

namespace koromi::format {

namespace {
constexpr uint8_t kMagic[4] = {'K', 'C', 'G', 0};
}

KcgHeaderStatus read_kcg_header(Bytes file, KcgHeader& out) {
  // Cleared first, so a caller that ignores a failed status sees a zero header rather than stale
  // fields.
  out = KcgHeader{};
  if (file.size() < 4 || std::memcmp(file.data(), kMagic, 4) != 0) return KcgHeaderStatus::BadMagic;
  if (file.size() < kKcgHeaderSize) return KcgHeaderStatus::Truncated;
  const uint8_t* p = file.data();
  out.width = int32_t(load_u32(p + 4));
  out.height = int32_t(load_u32(p + 8));
  out.encoding = int32_t(load_u32(p + 16));
  out.parts[0] = {load_u32(p + 32), load_u32(p + 36)};
  out.parts[1] = {load_u32(p + 48), load_u32(p + 52)};
  return KcgHeaderStatus::Ok;
}

KcgLayoutStatus check_kcg_layout(const KcgHeader& header, size_t file_size) {
  if (header.width < 0 || header.height < 0) return KcgLayoutStatus::BadSize;
  if (header.width > kKcgMaxSide || header.height > kKcgMaxSide) return KcgLayoutStatus::TooLarge;
  // 64-bit arithmetic keeps the sum of two u32 sizes from wrapping. Example: a 100 x 50 image
  // holds 20000 bytes; decoded sizes 10000 and 10000 pass, while 10000 and 10001 give
  // PartsOverrun.
  const uint64_t pixel_bytes = uint64_t(header.width) * uint64_t(header.height) * 4;
  const uint64_t decoded = uint64_t(header.parts[0].decoded_size) + header.parts[1].decoded_size;
  if (decoded > pixel_bytes) return KcgLayoutStatus::PartsOverrun;
  const uint64_t stored = uint64_t(kKcgHeaderSize) + header.parts[0].stored_size + header.parts[1].stored_size;
  if (stored > file_size) return KcgLayoutStatus::Truncated;
  // Parts that stop short would leave the rest of the picture as it was allocated: a
  // blank image where the file promised one. Unknown encodings decode nothing anyway.
  if (header.encoding >= 0 && header.encoding <= 3 && decoded < pixel_bytes) return KcgLayoutStatus::ShortParts;
  return KcgLayoutStatus::Ok;
}

// The header's stored sizes are ignored: each one is the actual length of its part, so the offsets
// from kcg_part_offset always fall inside the output. The writes before the parts add up to the 56
// header bytes.
std::vector<uint8_t> write_kcg(const KcgHeader& header, Bytes part0, Bytes part1) {
  Writer w;
  w.append(kMagic, 4);
  w.i32(header.width);
  w.i32(header.height);
  w.zeros(4);
  w.i32(header.encoding);
  w.zeros(12);
  w.u32(header.parts[0].decoded_size);
  w.u32(uint32_t(part0.size()));
  w.zeros(8);
  w.u32(header.parts[1].decoded_size);
  w.u32(uint32_t(part1.size()));
  w.bytes(part0);
  w.bytes(part1);
  return std::move(w.data());
}

}  // namespace koromi::format
