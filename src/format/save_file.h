#pragma once
// The save file (.sd) and its records: pure byte packing and unpacking, no I/O.
//
// A save image is a 16-byte header ("KMSD", version 480, block count, 1024), an offset
// table of 1024 u32 entries (DNO k at 12 + 4k, 0 for no block) and from offset 4112 the
// blocks, each a u32 DNO followed by one block record: a 12-byte header (type, 1,
// variable number, stored size, decompressed size) and the stored payload. A memory save
// slot holds the same image.
//
// Everything read here may come from a damaged or forged file: every size is checked
// against what is really there, and against the limits below, before anything of the
// claimed size is allocated.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "format/bytes.h"

namespace koromi::format::save {

inline constexpr uint8_t kMagic[4] = {'K', 'M', 'S', 'D'};
inline constexpr uint32_t kVersion = 480;
inline constexpr uint32_t kDnoCount = 1024;
inline constexpr size_t kTableOffset = 16;
inline constexpr size_t kFirstBlockOffset = 16 + 4 * kDnoCount;  // 4112
inline constexpr size_t kRecordHeaderSize = 12;
inline constexpr size_t kBlockPrefixSize = 4 + kRecordHeaderSize;  // DNO and record header

// A memory slot holds blocks 1..1022; block 1024 carries the archive of the slots.
inline constexpr uint32_t kSlotBlocks = 1022;
inline constexpr uint32_t kArchiveDno = 1024;
inline constexpr int kMemorySlots = 500;
inline constexpr uint32_t kArchiveSlot = 99999;  // the save command's slot number for the archive
inline constexpr size_t kMinimumSlotCapacity = 51200;

// Variable records.
inline constexpr int kMaxDimensions = 8;
inline constexpr uint32_t kMaxValueBytes = 40000000;
inline constexpr uint32_t kMaxStoredText = 4096;
// The largest decompressed variable record: the fixed fields, eight dimensions and the
// largest value section.
inline constexpr uint32_t kMaxVariableRecord = 4 * (3 + kMaxDimensions) + kMaxValueBytes;

// Layer image records.
inline constexpr uint32_t kLayerStateSize = 1680;
inline constexpr size_t kLayerWidthAt = 136;
inline constexpr size_t kLayerHeightAt = 140;
inline constexpr int32_t kMaxLayerWidth = 8192;
// A layer image larger than this many pixel bytes (the engine's largest pixel buffer)
// is refused before its pixels are decompressed.
inline constexpr uint64_t kMaxLayerPixelBytes = uint64_t(1) << 31;

enum class RecordType : uint8_t { Variable = 0, LayerImage = 1, Group = 2 };
enum class ValueType : uint32_t { Integer = 1, Float = 2, Text = 3 };

struct RecordHeader {
  uint8_t type = 0;
  uint8_t one = 1;
  uint16_t variable = 0;  // stored as i16; variable numbers above 32767 keep their bits
  uint32_t stored = 0;
  uint32_t decompressed = 0;
};

void store_record_header(uint8_t* at, const RecordHeader& h);
RecordHeader load_record_header(const uint8_t* at);

// ----- compression -------------------------------------------------------------------------

// Each compressor appends to `out`; false when the library fails.
bool snappy_compress(Bytes in, std::vector<uint8_t>& out);
bool zlib_compress(Bytes in, int level, std::vector<uint8_t>& out);
// Each decompressor fills `out` with exactly `expected` bytes, or fails (false) when the
// stream is damaged, holds another size, or could not hold that many bytes at all (a claim
// is checked against the stream before the output is allocated).
bool snappy_uncompress(Bytes in, uint32_t expected, std::vector<uint8_t>& out);
bool zlib_uncompress(Bytes in, uint32_t expected, std::vector<uint8_t>& out);
// The first `n` bytes of a zlib stream (to read a record's sizes before its body is
// decompressed); false when the stream is damaged or shorter.
bool zlib_uncompress_head(Bytes in, size_t n, std::vector<uint8_t>& out);

// ----- variable records ------------------------------------------------------------------

struct VariableRecord {
  uint32_t type = 0;
  uint32_t dimension_count = 0;  // 0: a single value
  std::array<uint32_t, kMaxDimensions> dimensions{};
  uint32_t value_bytes = 0;
  Bytes values;  // the value section, exactly value_bytes long
};

enum class RecordStatus {
  Ok,
  BadType,   // type outside 1..3 or more than 8 dimensions
  TooLarge,  // value byte count above kMaxValueBytes
  Damaged,   // fields or values run past the record, or do not fit together
};

// Reads the fields of a decompressed variable record. The value section must hold what
// its type and shape need (8 bytes per element for numbers; for texts a sequence of
// length-prefixed entries filling it exactly, one per element).
RecordStatus parse_variable_record(Bytes record, VariableRecord& out);
// The element count of a record: 1 for a single value, else the product of the
// dimensions (0 when a product overflows 2^32).
uint64_t element_count(const VariableRecord& r);

// Appends the fields before the values; the caller appends value_bytes of values.
void write_variable_record_head(Writer& w, ValueType type, std::span<const uint32_t> dimensions, uint32_t value_bytes);

// Splits a text value section into its entries. `longest` receives the longest length met
// (so that a caller can refuse a text above kMaxStoredText); false when an entry runs past
// the section or the section holds other than `count` entries.
bool split_texts(Bytes values, uint64_t count, std::vector<std::string_view>& out, uint32_t& longest);

// ----- layer image records -----------------------------------------------------------------

struct LayerImageRecord {
  uint32_t state_size = 0;
  int32_t width = 0;
  int32_t height = 0;
  Bytes pixels;  // width * 4 * height bytes, rows top to bottom
};

enum class LayerStatus { Ok, BadStateSize, Damaged };
// Reads a layer image record header from at least its first 8 + 1680 bytes; with the
// whole record also its pixels. Use peek first to check the sizes before decompressing.
LayerStatus parse_layer_image(Bytes record, LayerImageRecord& out);
// The pixel byte count a layer image record must carry (width * 4 * height), or -1 when
// the size is negative or larger than the engine's pixel buffers.
int64_t layer_pixel_bytes(int64_t width, int64_t height);

// Builds the decompressed layer image record: state (width and height filled in, the
// rest zero) and the pixels of `rows` (height rows of `pitch` bytes, width*4 used).
void write_layer_image(Writer& w, int32_t width, int32_t height, const uint8_t* rows, size_t pitch);
// The same record, zlib-compressed at `level` straight from the rows and appended to
// `out`: the decompressed record is never built (a 1280x720 layer would be a 3.7 MB copy).
// `decompressed` gets the record's decompressed size. False when the library fails (out
// is left as it was).
bool compress_layer_image(int32_t width, int32_t height, const uint8_t* rows, size_t pitch, int level,
                          std::vector<uint8_t>& out, uint32_t& decompressed);

// ----- save images ---------------------------------------------------------------------------

struct Table {
  uint32_t count = 0;
  std::array<uint32_t, kDnoCount + 1> offset{};  // by DNO; [0] unused
};

enum class ImageStatus {
  Ok,
  BadMagic,  // not a save file
  BadVersion,
  Damaged,  // shorter than its table, or a block that runs past the end
  NoBlock,  // the table has no entry for the DNO
  BadDno,   // a block with a DNO outside 1..1024 (rewriting a file)
};

ImageStatus read_table(Bytes image, Table& out);

struct BlockView {
  uint32_t offset = 0;  // of the DNO word
  uint32_t dno = 0;
  RecordHeader header;
  Bytes payload;  // header.stored bytes
};

// The block of DNO `dno` (1..1024) through the table; checks that it lies inside the image.
ImageStatus find_block(Bytes image, const Table& table, uint32_t dno, BlockView& out);

// The blocks waiting in memory, indexed by DNO (index 0 unused): each the bytes of one
// block record (or a group), empty for none.
using PendingBlocks = std::span<const std::vector<uint8_t>>;

// A new image of the non-empty pending blocks 1..`last_dno`, in DNO order.
std::vector<uint8_t> build_image(PendingBlocks blocks, uint32_t last_dno);

// The image that writing `blocks` into an existing file gives: when none of them is in the
// file already, they are appended; otherwise the file's blocks are walked in file order,
// each either replaced by its pending block (in place in the walk) or kept, and the rest
// appended. `bad_dno` receives the DNO of a block outside 1..1024 (status BadDno).
ImageStatus update_image(Bytes old_image, PendingBlocks blocks, std::vector<uint8_t>& out, uint32_t& bad_dno);

// ----- memory-slot archive ---------------------------------------------------------------

// The record of block 1024: a type-0 header, then per slot u32 used length L, u32 stored
// length S and (L > 0) S bytes of zlib level 1. False when compression fails.
bool build_slot_archive(std::span<const Bytes> slots, std::vector<uint8_t>& out);
// Reads the slots back (after the 12-byte header). Every slot is decompressed before any
// is returned; false when any entry is damaged or does not decompress.
bool parse_slot_archive(Bytes record_body, std::vector<std::vector<uint8_t>>& slots);

}  // namespace koromi::format::save
