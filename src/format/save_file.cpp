/*
 * Packs and unpacks save-file pieces in memory: record headers, snappy or zlib bodies, variable
 * and layer-image records, whole save images and the memory-slot archive. Reading goes through
 * read_table and then find_block, which bound every offset and stored size by the image before a
 * payload view is made. The decompressors compare a claimed size with the stream before they
 * allocate. Writing builds records with the Writer and compresses them; build_image or
 * update_image then lays the blocks out after the 4112-byte header and table, filling the table
 * with the offset of each block's DNO word.
 */
#include "format/save_file.h"

#include <snappy.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace koromi::format::save {

namespace {

// Deflate never expands more than about 1032:1; a claimed size beyond that cannot come
// out of the stream, so it is refused before its buffer is allocated.
constexpr uint64_t kInflateRatio = 1032;
constexpr uint64_t kInflateSlack = 1024;

// Example: 10 stored bytes may claim at most 10 * 1032 + 1024 = 11344 decompressed bytes.
bool plausible_inflate(size_t stored, uint64_t expected) {
  return expected <= uint64_t(stored) * kInflateRatio + kInflateSlack;
}

}  // namespace

// Twelve bytes: type at 0, the one byte at 1, variable number at 2, stored size at 4 and
// decompressed size at 8; load_record_header reads the same layout.
void store_record_header(uint8_t* at, const RecordHeader& h) {
  at[0] = h.type;
  at[1] = h.one;
  store_u16(at + 2, h.variable);
  store_u32(at + 4, h.stored);
  store_u32(at + 8, h.decompressed);
}

RecordHeader load_record_header(const uint8_t* at) {
  RecordHeader h;
  h.type = at[0];
  h.one = at[1];
  h.variable = load_u16(at + 2);
  h.stored = load_u32(at + 4);
  h.decompressed = load_u32(at + 8);
  return h;
}

// ----- compression -------------------------------------------------------------------------

bool snappy_compress(Bytes in, std::vector<uint8_t>& out) {
  // Output is appended after whatever `out` already holds. The buffer grows to snappy's worst case
  // and is trimmed to the length RawCompress reports.
  const size_t start = out.size();
  out.resize(start + snappy::MaxCompressedLength(in.size()));
  size_t length = 0;
  snappy::RawCompress(reinterpret_cast<const char*>(in.data()), in.size(), reinterpret_cast<char*>(out.data() + start),
                      &length);
  out.resize(start + length);
  return true;
}

bool zlib_compress(Bytes in, int level, std::vector<uint8_t>& out) {
  const size_t start = out.size();
  uLongf capacity = compressBound(uLong(in.size()));
  out.resize(start + capacity);
  const int r = compress2(out.data() + start, &capacity, in.data(), uLong(in.size()), level);
  if (r != Z_OK) {
    // On failure `out` is cut back to its size on entry, so bytes the caller appended earlier
    // survive.
    out.resize(start);
    return false;
  }
  out.resize(start + capacity);
  return true;
}

bool snappy_uncompress(Bytes in, uint32_t expected, std::vector<uint8_t>& out) {
  out.clear();
  const char* src = reinterpret_cast<const char*>(in.data());
  size_t length = 0;
  // The stream states its own length: a record whose header claims another is damaged.
  if (!snappy::GetUncompressedLength(src, in.size(), &length) || length != expected) return false;
  if (!snappy::IsValidCompressedBuffer(src, in.size())) return false;
  out.resize(length);
  if (length == 0) return true;
  return snappy::RawUncompress(src, in.size(), reinterpret_cast<char*>(out.data()));
}

bool zlib_uncompress(Bytes in, uint32_t expected, std::vector<uint8_t>& out) {
  out.clear();
  // The ratio check comes before resize, so a tiny stream claiming gigabytes fails without
  // allocating.
  if (!plausible_inflate(in.size(), expected)) return false;
  out.resize(expected);
  uLongf length = expected;
  // uncompress() wants a non-null destination even for an empty result.
  uint8_t dummy = 0;
  const int r = uncompress(expected ? out.data() : &dummy, &length, in.data(), uLong(in.size()));
  // A stream that yields fewer bytes than claimed also fails: the exact length is required.
  if (r != Z_OK || length != expected) {
    out.clear();
    return false;
  }
  return true;
}

bool zlib_uncompress_head(Bytes in, size_t n, std::vector<uint8_t>& out) {
  out.assign(n, 0);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = uInt(std::min<size_t>(in.size(), UINT32_MAX));
  z.next_out = out.data();
  z.avail_out = uInt(n);
  int r = Z_OK;
  while (z.avail_out > 0 && r == Z_OK) r = inflate(&z, Z_NO_FLUSH);
  inflateEnd(&z);
  // Success needs all n bytes out. Z_STREAM_END covers a stream ending exactly at n, and
  // Z_BUF_ERROR covers inflate being unable to progress further.
  return z.avail_out == 0 && (r == Z_OK || r == Z_STREAM_END || r == Z_BUF_ERROR);
}

// ----- variable records ------------------------------------------------------------------

uint64_t element_count(const VariableRecord& r) {
  // With no dimensions n stays 1, a single value. Example: dimensions 70000 and 70000 give 4.9
  // billion, above 2^32, so 0 is returned.
  uint64_t n = 1;
  for (uint32_t d = 0; d < r.dimension_count && d < uint32_t(kMaxDimensions); ++d) {
    n *= r.dimensions[d];
    if (n > UINT32_MAX) return 0;
  }
  return n;
}

RecordStatus parse_variable_record(Bytes record, VariableRecord& out) {
  out = VariableRecord{};
  Reader r(record);
  out.type = r.u32();
  out.dimension_count = r.u32();
  if (!r.ok()) return RecordStatus::Damaged;
  // Type and dimension count are checked before the dimensions are read, so the loop never indexes
  // past the eight-slot array.
  if (out.type < 1 || out.type > 3 || out.dimension_count > uint32_t(kMaxDimensions)) return RecordStatus::BadType;
  for (uint32_t d = 0; d < out.dimension_count; ++d) out.dimensions[d] = r.u32();
  out.value_bytes = r.u32();
  if (!r.ok()) return RecordStatus::Damaged;
  // The size limit is checked before bytes() takes a view of that many value bytes.
  if (out.value_bytes > kMaxValueBytes) return RecordStatus::TooLarge;
  out.values = r.bytes(out.value_bytes);
  // Bytes left after the value section make the record damaged: the fields must fill it exactly.
  if (!r.ok() || r.remaining() != 0) return RecordStatus::Damaged;
  if (out.type != uint32_t(ValueType::Text)) {
    const uint64_t count = element_count(out);
    // Numbers take 8 bytes each, so a 3 x 4 integer array needs value_bytes 96. Text sections are
    // checked by split_texts instead.
    if (uint64_t(out.value_bytes) != count * 8) return RecordStatus::Damaged;
  }
  return RecordStatus::Ok;
}

void write_variable_record_head(Writer& w, ValueType type, std::span<const uint32_t> dimensions, uint32_t value_bytes) {
  w.u32(uint32_t(type));
  w.u32(uint32_t(dimensions.size()));
  for (uint32_t d : dimensions) w.u32(d);
  w.u32(value_bytes);
}

bool split_texts(Bytes values, uint64_t count, std::vector<std::string_view>& out, uint32_t& longest) {
  out.clear();
  longest = 0;
  // Each entry takes at least its 4-byte length: a count the section cannot hold is
  // refused before anything is reserved for it.
  if (count > values.size() / 4 + 1) return false;
  out.reserve(size_t(count));
  Reader r(values);
  while (r.remaining() > 0) {
    const uint32_t n = r.u32();
    const Bytes text = r.bytes(n);
    if (!r.ok()) return false;
    if (n > longest) longest = n;
    out.emplace_back(reinterpret_cast<const char*>(text.data()), text.size());
    // The loop stops as soon as there are more entries than count, before the vector grows past
    // its reserve.
    if (out.size() > count) return false;
  }
  return r.ok() && out.size() == count;
}

// ----- layer image records -----------------------------------------------------------------

int64_t layer_pixel_bytes(int64_t width, int64_t height) {
  if (width < 0 || height < 0) return -1;
  // Dividing instead of multiplying avoids overflow: width 8192 allows heights up to 2^31 / 32768
  // = 65536. Width 0 skips this test and gives 0 bytes.
  if (width > 0 && height > int64_t(kMaxLayerPixelBytes) / (width * 4)) return -1;
  const int64_t bytes = width * 4 * height;
  return uint64_t(bytes) > kMaxLayerPixelBytes ? -1 : bytes;
}

LayerStatus parse_layer_image(Bytes record, LayerImageRecord& out) {
  out = LayerImageRecord{};
  Reader r(record);
  out.state_size = r.u32();
  const uint32_t pixel_bytes = r.u32();
  if (!r.ok()) return LayerStatus::Damaged;
  // The state must be exactly 1680 bytes, because width and height are read at fixed offsets
  // inside it.
  if (out.state_size != kLayerStateSize) return LayerStatus::BadStateSize;
  const Bytes state = r.bytes(kLayerStateSize);
  if (!r.ok()) return LayerStatus::Damaged;
  out.width = int32_t(load_u32(state.data() + kLayerWidthAt));
  out.height = int32_t(load_u32(state.data() + kLayerHeightAt));
  const int64_t expected = layer_pixel_bytes(out.width, out.height);
  // The stated pixel count must equal width * 4 * height before any pixel is touched, so sizes can
  // be checked from the head alone.
  if (expected < 0 || uint64_t(expected) != pixel_bytes) return LayerStatus::Damaged;
  if (r.remaining() == 0) return LayerStatus::Ok;  // the head alone: sizes only
  out.pixels = r.bytes(pixel_bytes);
  if (!r.ok() || r.remaining() != 0) return LayerStatus::Damaged;
  return LayerStatus::Ok;
}

void write_layer_image(Writer& w, int32_t width, int32_t height, const uint8_t* rows, size_t pitch) {
  const int64_t bytes = layer_pixel_bytes(width, height);
  w.u32(kLayerStateSize);
  w.u32(uint32_t(bytes < 0 ? 0 : bytes));
  const size_t state_at = w.size();
  w.zeros(kLayerStateSize);
  // The state is first written as zeros; width and height are then patched in place at their
  // offsets.
  store_u32(w.data().data() + state_at + kLayerWidthAt, uint32_t(width));
  store_u32(w.data().data() + state_at + kLayerHeightAt, uint32_t(height));
  if (bytes <= 0 || !rows) return;
  w.data().reserve(w.size() + size_t(bytes));
  // Only width * 4 bytes of each row are copied, which skips any padding the pitch adds.
  for (int32_t y = 0; y < height; ++y) w.append(rows + size_t(y) * pitch, size_t(width) * 4);
}

bool compress_layer_image(int32_t width, int32_t height, const uint8_t* rows, size_t pitch, int level,
                          std::vector<uint8_t>& out, uint32_t& decompressed) {
  const int64_t bytes = layer_pixel_bytes(width, height);
  const bool with_pixels = bytes > 0 && rows;
  Writer head;
  // With null rows only the 8 + 1680-byte head is written, so for 1280x720, decompressed is 1688 +
  // 3686400 = 3688088.
  write_layer_image(head, width, height, nullptr, 0);
  decompressed = uint32_t(head.size() + (with_pixels ? size_t(bytes) : 0));

  z_stream z{};
  if (deflateInit(&z, level) != Z_OK) return false;
  const size_t start = out.size();
  // deflateBound sizes one output buffer for the whole record, so deflate never runs out of room
  // and no loop over output is needed.
  out.resize(start + deflateBound(&z, uLong(decompressed)));
  z.next_out = out.data() + start;
  z.avail_out = uInt(out.size() - start);
  // Deflate's output does not depend on how its input is cut, so these are the bytes a
  // one-piece compress of the whole record gives.
  auto feed = [&](const uint8_t* data, size_t n, int flush) {
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(n);
    const int r = deflate(&z, flush);
    return flush == Z_FINISH ? r == Z_STREAM_END : r == Z_OK && z.avail_in == 0;
  };
  // Without pixels the head alone finishes the stream; otherwise the last row passes Z_FINISH.
  bool ok = feed(head.data().data(), head.size(), with_pixels ? Z_NO_FLUSH : Z_FINISH);
  for (int32_t y = 0; ok && with_pixels && y < height; ++y)
    ok = feed(rows + size_t(y) * pitch, size_t(width) * 4, y + 1 == height ? Z_FINISH : Z_NO_FLUSH);
  const size_t written = size_t(z.total_out);
  deflateEnd(&z);
  out.resize(ok ? start + written : start);
  return ok;
}

// ----- save images ---------------------------------------------------------------------------

ImageStatus read_table(Bytes image, Table& out) {
  out = Table{};
  // Magic and version are checked on the first 8 bytes before the image must hold the full table.
  if (image.size() < 8 || std::memcmp(image.data(), kMagic, 4) != 0) return ImageStatus::BadMagic;
  if (load_u32(image.data() + 4) != kVersion) return ImageStatus::BadVersion;
  if (image.size() < kFirstBlockOffset) return ImageStatus::Damaged;
  out.count = load_u32(image.data() + 8);
  // Entry k sits at 12 + 4k, so DNO 1 is at 16 and DNO 1024 at 4108; the word at 12 is not read.
  for (uint32_t k = 1; k <= kDnoCount; ++k) out.offset[k] = load_u32(image.data() + 12 + 4 * size_t(k));
  return ImageStatus::Ok;
}

ImageStatus find_block(Bytes image, const Table& table, uint32_t dno, BlockView& out) {
  out = BlockView{};
  if (dno < 1 || dno > kDnoCount || table.offset[dno] == 0) return ImageStatus::NoBlock;
  const uint64_t at = table.offset[dno];
  // at plus the prefix is checked first, so the subtraction below cannot wrap.
  if (at < kFirstBlockOffset || at + kBlockPrefixSize > image.size()) return ImageStatus::Damaged;
  out.offset = uint32_t(at);
  out.dno = load_u32(image.data() + at);
  out.header = load_record_header(image.data() + at + 4);
  // The DNO word at the offset must repeat the requested DNO, and the stored payload must fit in
  // the remaining bytes.
  if (out.dno != dno || out.header.stored > image.size() - at - kBlockPrefixSize) return ImageStatus::Damaged;
  out.payload = image.subspan(size_t(at + kBlockPrefixSize), out.header.stored);
  return ImageStatus::Ok;
}

namespace {

void put_header(std::vector<uint8_t>& out, uint32_t count, const Table& table) {
  store_u32(out.data() + 8, count);
  store_u32(out.data() + 12, kDnoCount);
  for (uint32_t k = 1; k <= kDnoCount; ++k) store_u32(out.data() + 12 + 4 * size_t(k), table.offset[k]);
}

// Appends block `dno` (its DNO word and bytes) and records its offset. False when the
// image would pass the 32-bit offsets of the table.
bool append_block(std::vector<uint8_t>& out, Table& table, uint32_t dno, Bytes bytes) {
  if (out.size() + 4 + bytes.size() > UINT32_MAX) return false;
  table.offset[dno] = uint32_t(out.size());
  uint8_t word[4];
  store_u32(word, dno);
  out.insert(out.end(), word, word + 4);
  out.insert(out.end(), bytes.begin(), bytes.end());
  return true;
}

}  // namespace

std::vector<uint8_t> build_image(PendingBlocks blocks, uint32_t last_dno) {
  std::vector<uint8_t> out(kFirstBlockOffset, 0);
  std::memcpy(out.data(), kMagic, 4);
  store_u32(out.data() + 4, kVersion);
  Table table;
  uint32_t count = 0;
  // The test k < blocks.size() stops a last_dno beyond the span from reading past it.
  for (uint32_t k = 1; k <= last_dno && k < blocks.size(); ++k) {
    if (blocks[k].empty()) continue;
    // When the image would pass 32-bit offsets, building stops, and count covers only the blocks
    // already appended.
    if (!append_block(out, table, k, blocks[k])) break;
    ++count;
  }
  put_header(out, count, table);
  return out;
}

ImageStatus update_image(Bytes old_image, PendingBlocks blocks, std::vector<uint8_t>& out, uint32_t& bad_dno) {
  out.clear();
  bad_dno = 0;
  Table table;
  const ImageStatus status = read_table(old_image, table);
  if (status != ImageStatus::Ok) return status;
  // Example: a span of 1025 entries gives last 1024; an empty span gives 0, so no pending block is
  // looked at.
  const uint32_t last = uint32_t(std::min<size_t>(blocks.size() ? blocks.size() - 1 : 0, kDnoCount));
  bool any_in_file = false;
  for (uint32_t k = 1; k <= last; ++k) any_in_file |= !blocks[k].empty() && table.offset[k] != 0;

  uint32_t count = table.count;
  std::array<bool, kDnoCount + 1> written{};
  if (!any_in_file) {
    // No pending block replaces a file block, so the old image is kept whole and the loop at the
    // end appends the pending blocks after it.
    out.assign(old_image.begin(), old_image.end());
  } else {
    // The walk writes every block anew, so the table is rebuilt from where they land.
    out.assign(old_image.begin(), old_image.begin() + kTableOffset);
    out.resize(kFirstBlockOffset, 0);
    table = Table{};
    size_t pos = kFirstBlockOffset;
    while (pos < old_image.size()) {
      if (old_image.size() - pos < kBlockPrefixSize) return ImageStatus::Damaged;
      const uint32_t dno = load_u32(old_image.data() + pos);
      if (dno < 1 || dno > kDnoCount) {
        bad_dno = dno;
        return ImageStatus::BadDno;
      }
      const RecordHeader h = load_record_header(old_image.data() + pos + 4);
      if (h.stored > old_image.size() - pos - kBlockPrefixSize) return ImageStatus::Damaged;
      const size_t length = kBlockPrefixSize + h.stored;
      // The first file block with a pending DNO gets the pending bytes; later file blocks with
      // that DNO are copied as they are.
      if (dno <= last && !blocks[dno].empty() && !written[dno]) {
        if (!append_block(out, table, dno, blocks[dno])) return ImageStatus::Damaged;
        written[dno] = true;
      } else {
        // The old DNO word is skipped because append_block writes it again; the record header and
        // payload are copied.
        if (!append_block(out, table, dno, old_image.subspan(pos + 4, length - 4))) return ImageStatus::Damaged;
      }
      pos += length;
    }
  }
  // Pending blocks not yet written go at the end and raise the count; replaced blocks keep the
  // count from the old table.
  for (uint32_t k = 1; k <= last; ++k) {
    if (blocks[k].empty() || written[k]) continue;
    if (!append_block(out, table, k, blocks[k])) return ImageStatus::Damaged;
    ++count;
  }
  put_header(out, count, table);
  return ImageStatus::Ok;
}

// ----- memory-slot archive ---------------------------------------------------------------

bool build_slot_archive(std::span<const Bytes> slots, std::vector<uint8_t>& out) {
  // The 12-byte header is a placeholder until the total stored size is known, and is filled at the
  // end.
  out.assign(kRecordHeaderSize, 0);
  uint64_t decompressed = 0;
  for (const Bytes& slot : slots) {
    const size_t at = out.size();
    // Eight bytes per slot hold the used and stored lengths; the stored length is patched in once
    // compression has appended the body.
    out.resize(at + 8);
    store_u32(out.data() + at, uint32_t(slot.size()));
    uint32_t stored = 0;
    if (!slot.empty()) {
      if (!zlib_compress(slot, 1, out)) return false;
      stored = uint32_t(out.size() - at - 8);
    }
    store_u32(out.data() + at + 4, stored);
    // Example: slots of 100 and 0 bytes give decompressed 8 + 100 + 8 = 116.
    decompressed += 8 + slot.size();
  }
  RecordHeader h;
  h.type = uint8_t(RecordType::Variable);
  h.stored = uint32_t(out.size() - kRecordHeaderSize);
  h.decompressed = uint32_t(std::min<uint64_t>(decompressed, UINT32_MAX));
  store_record_header(out.data(), h);
  return true;
}

bool parse_slot_archive(Bytes record_body, std::vector<std::vector<uint8_t>>& slots) {
  slots.clear();
  // Exactly kMemorySlots entries are read. Decompressing into a local vector leaves `slots` empty
  // on any failure.
  std::vector<std::vector<uint8_t>> read(kMemorySlots);
  Reader r(record_body);
  for (int s = 0; s < kMemorySlots; ++s) {
    const uint32_t used = r.u32();
    const uint32_t stored = r.u32();
    if (!r.ok()) return false;
    if (used == 0) continue;
    const Bytes packed = r.bytes(stored);
    if (!r.ok() || !zlib_uncompress(packed, used, read[size_t(s)])) return false;
  }
  slots = std::move(read);
  return true;
}

}  // namespace koromi::format::save
