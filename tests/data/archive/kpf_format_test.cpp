// The archive layout shared by the engine and the kpf tool: scrambling, names, kinds,
// repair blocks and the embedded-archive trailer.
#include <gtest/gtest.h>

#include <random>

#include "format/hash.h"
#include "format/kpf.h"
#include "format/kpf_writer.h"

namespace koromi::format::kpf {
namespace {

// p[p[i]] == i for all 256 values makes the permutation its own inverse. The count of moved values
// equal to twice the swap list means that each listed swap moves two values and nothing else
// moves. The loop then round-trips every length from 0 to kMaxNameLength.
TEST(KpfNames, LengthPermutationIsAnInvolutionWithTheDocumentedSwaps) {
  const auto& p = name_length_permutation();
  int moved = 0;
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(p[p[i]], i);
    moved += p[i] != i;
  }
  EXPECT_EQ(moved, int(kNameLengthSwaps.size()) * 2);
  for (size_t n = 0; n <= kMaxNameLength; ++n) EXPECT_EQ(decode_name_length(encode_name_length(n)), n);
}

// The check means that each stored byte is the complement of the plain byte XOR kNameScramble, one
// byte for one byte.
TEST(KpfNames, ScrambledNamesDecodeToThePlainBytes) {
  std::string plain = "cg\\\x83\x5c\x83\x8b.png";  // a trail byte equal to '\'
  auto stored = encode_name(plain);
  // The length of stored is not checked here; only the first plain.size() bytes are compared.
  for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(uint8_t(~stored[i] ^ kNameScramble), uint8_t(plain[i]));
  EXPECT_EQ(decode_name(stored), plain);
}

// In the cases, normalising lower-cases ASCII, turns '/' into '\', drops leading separators, the
// leading ':' and "." parts, folds "//" and resolves "..". A ".." above the top is dropped: "../x"
// gives "x".
TEST(KpfNames, NormalizeName) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"CG/../Bg/Room.PNG", "bg\\room.png"},
      {"kmbin\\kmcfg.kbn", "kmbin\\kmcfg.kbn"},
      {"/bg/./x.png", "bg\\x.png"},
      {":bg//x.PNG", "bg\\x.png"},
      {"../x", "x"},
      {"a/b/../../c", "c"},
      // Double-byte characters keep their trail bytes: 0x5C is not a separator, 0x41
      // ('A') and 0x61 are not letters there.
      {"BG/\x83\x5C\x83\x41.PNG", "bg\\\x83\x5C\x83\x41.png"},
      {"\x82\x61/X", "\x82\x61\\x"},
      {"", ""},
  };
  // The double-byte cases show that a lead byte protects the next byte from both separator and
  // case handling.
  for (const auto& c : cases) EXPECT_EQ(normalize_name(c.in), c.out) << c.in;
}

// Kinds 1 to 10 come from the last extension, in any case. "jpeg" is not recognised, a name with
// no dot gives 0, and a dot in a folder name does not count.
TEST(KpfNames, KindFromExtension) {
  struct Case {
    const char* name;
    uint8_t kind;
  } cases[] = {
      {"a.bmp", 1},  {"a.PNG", 2}, {"a.jpg", 3}, {"a.gif", 4}, {"a.wav", 5},
      {"a.Ogg", 6},  {"a.psd", 7}, {"a.kcg", 8}, {"a.psb", 9}, {"a.webp", 10},
      {"a.jpeg", 0}, {"a.txt", 0}, {"png", 0},   {"", 0},      {"dir.png\\x", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_from_extension(c.name), c.kind) << c.name;
}

// The offset is above 32 bits, so the test fails if the entry stores the offset in fewer than 64
// bits.
TEST(KpfLayout, EntryRoundTripAndTruncation) {
  Entry e;
  e.name = "bg\\room.png";
  e.name_hash = murmur2(e.name);
  e.kind = kKindPng;
  e.compression = 1;
  e.size = 1000;
  e.stored_size = 700;
  e.offset = 0x1'0000'0001ull;
  e.checksum = 0xDEADBEEF;
  Writer w;
  write_entry(w, e);
  // The written length must equal entry_size for the name's length, so readers can step from one
  // entry to the next.
  ASSERT_EQ(w.size(), entry_size(e.name.size()));
  Reader r(w.data());
  Entry back;
  ASSERT_TRUE(read_entry(r, back));
  EXPECT_EQ(back.name, e.name);
  EXPECT_EQ(back.offset, e.offset);
  EXPECT_EQ(back.checksum, e.checksum);
  // Every prefix that is shorter than the full entry, down to zero bytes, must be rejected rather
  // than half read.
  for (size_t cut = 0; cut < w.size(); ++cut) {
    Reader shortr(Bytes(w.data().data(), cut));
    EXPECT_FALSE(read_entry(shortr, back)) << cut;
  }
}

// Damage is given as (block, offset, length) runs; every case starts from the same data.
struct RepairCase {
  const char* what;
  size_t size;
  std::vector<std::array<size_t, 3>> damage;
  RepairResult expect;
};

// One parity row is kept across the blocks, so a single damaged block can be rebuilt but two
// cannot. A 5000-byte entry has blocks 0 to 4, and the last one holds only 5000 - 4096 = 904
// bytes, which the "short last block" case covers.
TEST(KpfRepair, RebuildsOneDamagedBlockPerColumn) {
  const RepairCase cases[] = {
      {"intact", 5000, {}, RepairResult::Intact},
      {"one whole kilobyte", 5000, {{2, 0, 1024}}, RepairResult::Repaired},
      {"short last block", 5000, {{4, 100, 200}}, RepairResult::Repaired},
      // One parity row cannot tell which of two damaged blocks a column belongs to.
      {"two blocks, different columns", 5000, {{0, 0, 10}, {3, 500, 10}}, RepairResult::Damaged},
      {"two blocks, same column", 5000, {{0, 40, 1}, {3, 40, 1}}, RepairResult::Damaged},
      {"single block entry", 300, {{0, 5, 50}}, RepairResult::Repaired},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> data(c.size);
    // The same seed gives every case the same data, so the checksum and the repair data match
    // across cases.
    std::mt19937 rng(3);
    for (auto& b : data) b = uint8_t(rng());
    // The checksum covers the whole entry; a mismatch is what tells verify_and_repair that the
    // data is damaged.
    uint32_t checksum = murmur2(data.data(), data.size());
    RepairData repair = make_repair_data(data);
    std::vector<uint8_t> damaged = data;
    for (auto [block, offset, length] : c.damage)
      for (size_t k = 0; k < length; ++k) damaged[block * 1024 + offset + k] ^= 0xA5;
    EXPECT_EQ(verify_and_repair(damaged, checksum, &repair), c.expect) << c.what;
    if (c.expect != RepairResult::Damaged) {
      // A repaired or intact result must leave the buffer equal to the original, byte for byte.
      EXPECT_EQ(damaged, data) << c.what;
    }
  }
}

// A 3000-byte entry has three blocks; one damaged byte then meets a missing repair block and a
// repair block whose CRC count is wrong.
TEST(KpfRepair, WithoutParityOrWithForeignParityNothingIsRebuilt) {
  std::vector<uint8_t> data(3000, 7);
  uint32_t checksum = murmur2(data.data(), data.size());
  RepairData repair = make_repair_data(data);
  // The damage comes after make_repair_data, so the parity still describes the good data.
  data[10] = 8;
  EXPECT_EQ(verify_and_repair(data, checksum, nullptr), RepairResult::Damaged);
  RepairData wrong_count = repair;
  wrong_count.block_crcs.pop_back();
  // With one CRC fewer than the entry has blocks, the parity is refused and nothing is rebuilt.
  EXPECT_EQ(verify_and_repair(data, checksum, &wrong_count), RepairResult::Damaged);
}

// The header holds two 32-bit words. The pair (1024, 3) agrees with a 3000-byte entry, because
// 3000 / 1024 rounds up to 3, but not with a 5000-byte entry, which rounds up to 5. A first word
// of 0 means there is no repair block at all.
TEST(KpfRepair, RepairBlockHeaderIsCheckedAgainstTheEntry) {
  Writer w;
  w.u32(1024);
  w.u32(3);
  uint32_t parity = 0;
  EXPECT_EQ(parse_repair_header(w.data(), 3000, parity), RepairHeaderResult::Present);
  EXPECT_EQ(parse_repair_header(w.data(), 5000, parity), RepairHeaderResult::Damaged);
  Writer bad;
  bad.u32(0xFFFFFFFF);
  bad.u32(3);
  EXPECT_EQ(parse_repair_header(bad.data(), 3000, parity), RepairHeaderResult::Damaged);
  Writer none;
  none.u32(0);
  EXPECT_EQ(parse_repair_header(none.data(), 3000, parity), RepairHeaderResult::Absent);
}

// The trailer gives the offset of the embedded block, and the block's archive_offset counts from
// the block's own start. A second append replaces the first, so the size grows by one block, one
// archive and one trailer, not by two of each.
TEST(KpfEmbedded, TrailerPointsAtTheBlockAndEmbeddingTwiceReplaces) {
  std::vector<uint8_t> exe(5000, 0x90);
  EXPECT_EQ(parse_trailer(exe), kNoAppendedData);
  EXPECT_EQ(executable_image_size(exe), 5000u);
  std::vector<uint8_t> archive = {'K', 'P', 'F', 0, 1, 2, 3};
  append_embedded_archive(exe, archive, ScreenSaver::Yes);
  // The block begins where the plain executable ended, at 5000.
  EXPECT_EQ(parse_trailer(exe), 5000u);
  EmbeddedBlock block;
  ASSERT_TRUE(parse_embedded_block(Bytes(exe).subspan(5000), block));
  EXPECT_EQ(block.screen_saver, 1u);
  EXPECT_EQ(exe[5000 + block.archive_offset], 'K');
  append_embedded_archive(exe, archive, ScreenSaver::No);
  EXPECT_EQ(exe.size(), 5000 + kEmbeddedBlockSize + archive.size() + kTrailerSize);
  ASSERT_TRUE(parse_embedded_block(Bytes(exe).subspan(5000), block));
  EXPECT_EQ(block.screen_saver, 0u);
}

// In Auto mode, compressible text is packed with zlib, while png and data that zlib cannot shrink
// are stored. StoreMode::Zlib forces zlib even for png. Names must have between 1 and 255 bytes.
TEST(KpfWriter, StoreModesAndRefusedNames) {
  std::string error;
  PreparedEntry p;
  std::vector<uint8_t> text(4000, 'a');
  ASSERT_TRUE(prepare_entry("a.txt", text, StoreMode::Auto, RepairMode::None, p, error));
  EXPECT_EQ(p.entry.compression, uint8_t(Compression::Zlib));
  ASSERT_TRUE(prepare_entry("a.png", text, StoreMode::Auto, RepairMode::None, p, error));
  EXPECT_EQ(p.entry.compression, uint8_t(Compression::Stored));
  EXPECT_EQ(p.entry.kind, kKindPng);
  ASSERT_TRUE(prepare_entry("a.png", text, StoreMode::Zlib, RepairMode::Every, p, error));
  EXPECT_EQ(p.entry.compression, uint8_t(Compression::Zlib));
  // With RepairMode::Every, the repair block follows the stored bytes, so the payload grows by
  // repair_block_bytes.
  EXPECT_EQ(p.payload.size(), p.entry.stored_size + repair_block_bytes(p.entry.stored_size, true));
  // Data zlib cannot shrink stay stored in Auto mode.
  std::vector<uint8_t> noise(2000);
  std::mt19937 rng(1);
  for (auto& b : noise) b = uint8_t(rng());
  ASSERT_TRUE(prepare_entry("a.bin", noise, StoreMode::Auto, RepairMode::None, p, error));
  EXPECT_EQ(p.entry.compression, uint8_t(Compression::Stored));
  EXPECT_FALSE(prepare_entry("", text, StoreMode::Auto, RepairMode::None, p, error));
  EXPECT_FALSE(prepare_entry(std::string(256, 'x'), text, StoreMode::Auto, RepairMode::None, p, error));
  EXPECT_TRUE(prepare_entry(std::string(255, 'x'), text, StoreMode::Auto, RepairMode::None, p, error));
}

}  // namespace
}  // namespace koromi::format::kpf
