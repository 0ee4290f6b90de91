#pragma once
// The pack archive (.kpf): header, directory entries, repair blocks, the embedded-archive
// block and the executable trailer that points at it. Shared by the engine's archive
// index (data/archive.h) and the kpf tool, so both sides scramble and lay out alike.
//
//   header (32)      "KPF\0" | u32 version | u32 entry count | u32 directory size | 16 reserved
//   directory        entries back to back from offset 32
//   entry (27 + N)   u32 name hash | u8 length byte | N scrambled name bytes | u8 kind |
//                    u8 compression | u32 size | u32 stored size | u64 data offset | u32 checksum
//   data             stored bytes at the entry's offset, followed by its repair block:
//                    u32 parity length P (0: none) | u32 block count B | B x u16 crc-low |
//                    P parity bytes
//
// All offsets are relative to the archive's first byte. Pure code: no I/O.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/bytes.h"

namespace koromi::format::kpf {

inline constexpr uint8_t kMagic[4] = {'K', 'P', 'F', 0};
inline constexpr uint32_t kVersion = 555;     // what our writer puts in new archives
inline constexpr uint32_t kMinVersion = 234;  // older archives are refused
inline constexpr size_t kHeaderSize = 32;
inline constexpr size_t kEntryFixedSize = 27;  // an entry without its name bytes
inline constexpr size_t kMaxNameLength = 255;
inline constexpr size_t kRepairBlockSize = 1024;  // bytes per repair column and parity length
inline constexpr size_t kRepairHeaderSize = 8;

// Offsets inside a directory entry, counted from its name-length byte (the position the
// archive index remembers), with N the name length.
inline constexpr size_t kEntryHashBeforeLength = 4;
inline size_t entry_kind_offset(size_t n) { return 1 + n; }

enum class Compression : uint8_t { Stored = 0, Zlib = 1 };

// File kind codes stored in entries; they select the decoder.
enum Kind : uint8_t {
  kKindOther = 0,
  kKindBmp = 1,
  kKindPng = 2,
  kKindJpg = 3,
  kKindGif = 4,
  kKindWav = 5,
  kKindOgg = 6,
  kKindPsd = 7,
  kKindKcg = 8,
  kKindPsb = 9,
  kKindWebp = 10,
};

// Kind from the end of a name, ASCII case ignored, tested in the engine's fixed order.
uint8_t kind_from_extension(std::string_view name);

// --- name scrambling -------------------------------------------------------------------
// A stored name byte s decodes to (~s) ^ kNameScramble. The stored length byte b decodes
// to P[255 - b], P being the identity with the pairs of kNameLengthSwaps exchanged; the
// pairs are disjoint, so P is its own inverse.
inline constexpr uint8_t kNameScramble = 0x6B;
inline constexpr std::array<std::array<uint8_t, 2>, 8> kNameLengthSwaps{{
    {3, 197},
    {11, 86},
    {24, 240},
    {40, 131},
    {57, 102},
    {65, 255},
    {72, 0},
    {150, 222},
}};

// The 256-entry name-length permutation, built once.
const std::array<uint8_t, 256>& name_length_permutation();
inline size_t decode_name_length(uint8_t stored) { return name_length_permutation()[255 - stored]; }
inline uint8_t encode_name_length(size_t length) { return uint8_t(255 - name_length_permutation()[length & 0xFF]); }
inline uint8_t decode_name_byte(uint8_t s) { return uint8_t(~s ^ kNameScramble); }
inline uint8_t encode_name_byte(uint8_t plain) { return uint8_t(~(plain ^ kNameScramble)); }
std::string decode_name(Bytes stored);
std::vector<uint8_t> encode_name(std::string_view plain);

// The form in which every name is looked up: backslash read as '/', "." segments dropped, ".."
// removing the segment before it, empty segments and leading ':' dropped, ASCII letters
// lowered, backslash as separator. The trail byte of a double-byte Shift-JIS character is never
// changed or taken for a separator. "CG/../Bg/Room.PNG" -> "bg\\room.png".
std::string normalize_name(std::string_view name);

// ASCII-case-insensitive equality, the comparison used for archive and memory-file names.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// --- header and directory ---------------------------------------------------------------
struct Header {
  uint32_t version = kVersion;
  uint32_t entry_count = 0;
  uint32_t directory_size = 0;
};

// False when the magic does not match (or fewer than 32 bytes are given).
bool parse_header(Bytes data, Header& out);
void write_header(Writer& w, const Header& header);

struct Entry {
  uint32_t name_hash = 0;
  std::string name;  // plain (decoded) Shift-JIS name
  uint8_t kind = 0;
  uint8_t compression = 0;  // Compression value; anything else is a damaged entry
  uint32_t size = 0;        // after decompression
  uint32_t stored_size = 0;
  uint64_t offset = 0;
  uint32_t checksum = 0;
};

// Reads one entry at the reader's position. False when it does not fit the data.
bool read_entry(Reader& r, Entry& out);
void write_entry(Writer& w, const Entry& entry);
inline size_t entry_size(size_t name_length) { return kEntryFixedSize + name_length; }

// --- repair blocks -------------------------------------------------------------------------
struct RepairData {
  std::vector<uint16_t> block_crcs;  // low 16 bits of the CRC-32 of each 1024-byte block
  std::vector<uint8_t> parity;       // kRepairBlockSize bytes: column-wise XOR of the blocks
  bool present() const { return !parity.empty(); }
};

inline uint32_t repair_block_count(uint64_t stored_size) {
  return uint32_t((stored_size + kRepairBlockSize - 1) / kRepairBlockSize);
}
// Size of the repair block that follows `stored_size` bytes (with or without parity).
inline uint64_t repair_block_bytes(uint64_t stored_size, bool with_parity) {
  return with_parity ? kRepairHeaderSize + 2ull * repair_block_count(stored_size) + kRepairBlockSize : 4;
}

RepairData make_repair_data(Bytes stored);
void write_repair_block(Writer& w, const RepairData& repair);

enum class RepairHeaderResult { Absent, Present, Damaged };
// Reads the u32 parity length and, when present, the block count. A block count that does
// not match `stored_size`, or a parity length other than 1024, means the repair block
// itself is damaged and cannot be trusted.
RepairHeaderResult parse_repair_header(Bytes header8, uint64_t stored_size, uint32_t& parity_length);
// Parses the CRC list and parity that follow the 8-byte header.
bool parse_repair_body(Bytes body, uint32_t block_count, RepairData& out);

enum class RepairResult { Intact = 0, Repaired = 1, Damaged = -1 };
// Checks `stored` against `checksum`; when it differs, rebuilds the bytes of every block
// whose CRC disagrees from the parity. One damaged block per byte column can be rebuilt;
// damage at the same offset in two blocks cannot, and the checksum still fails.
RepairResult verify_and_repair(std::span<uint8_t> stored, uint32_t checksum, const RepairData* repair);

// --- embedded archive -------------------------------------------------------------------
// An executable can carry an archive after its own image. The appended data start with the
// embedded-archive block; a trailer in the last 16 bytes of the file (standing in for the
// executable resource that holds the appended-data offset) points at that block:
//   block (12)    "KMER" | u32 archive offset from the block | u32 screen-saver flag
//   trailer (16)  u64 appended-data offset | "KMRES201"
inline constexpr uint8_t kEmbeddedMagic[4] = {'K', 'M', 'E', 'R'};
inline constexpr size_t kEmbeddedBlockSize = 12;
inline constexpr uint8_t kTrailerMagic[8] = {'K', 'M', 'R', 'E', 'S', '2', '0', '1'};
inline constexpr size_t kTrailerSize = 16;
// The value an executable without a trailer stands for: "no appended data".
inline constexpr uint64_t kNoAppendedData = 4;

// The appended-data offset named by the trailer in the last 16 bytes, or kNoAppendedData.
uint64_t parse_trailer(Bytes last16);
void write_trailer(Writer& w, uint64_t appended_offset);

struct EmbeddedBlock {
  uint32_t archive_offset = kEmbeddedBlockSize;
  uint32_t screen_saver = 0;
};
bool parse_embedded_block(Bytes data, EmbeddedBlock& out);
void write_embedded_block(Writer& w, const EmbeddedBlock& block);

}  // namespace koromi::format::kpf
