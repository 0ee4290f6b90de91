// Damaged, truncated and forged save files: the loader and the writer refuse them with
// their errors, never crash, never restore half a variable and never touch the old file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "format/save_file.h"
#include "format/save_listing.h"
#include "platform/file_write.h"
#include "save_game_rig.h"

namespace koromi::persist {
namespace {

using testing::SaveGame;
namespace save = format::save;

// ----- building records as the engine writes them ------------------------------------------

std::vector<uint8_t> record_bytes(save::RecordType type, uint16_t variable, const std::vector<uint8_t>& plain) {
  // Room for the header is made first and the payload goes after it. The header is filled in last,
  // once the stored size is known. Layer images use zlib at level 9; every other record uses
  // snappy.
  std::vector<uint8_t> out(save::kRecordHeaderSize);
  if (type == save::RecordType::LayerImage)
    save::zlib_compress(plain, 9, out);
  else
    save::snappy_compress(plain, out);
  save::RecordHeader h;
  h.type = uint8_t(type);
  h.variable = variable;
  h.stored = uint32_t(out.size() - save::kRecordHeaderSize);
  h.decompressed = uint32_t(plain.size());
  save::store_record_header(out.data(), h);
  return out;
}

// Each value takes 8 bytes. Empty dims make a scalar record.
std::vector<uint8_t> int_record(uint16_t variable, std::vector<uint32_t> dims, const std::vector<int64_t>& values) {
  format::Writer w;
  save::write_variable_record_head(w, save::ValueType::Integer, dims, uint32_t(values.size() * 8));
  for (int64_t v : values) w.i64(v);
  return record_bytes(save::RecordType::Variable, variable, w.data());
}

// Each text takes a 4-byte length and its bytes: {"a", "", "ccc"} needs 5 + 4 + 7 = 16. A single
// text is written with no dims, as a scalar.
std::vector<uint8_t> text_record(uint16_t variable, const std::vector<std::string>& texts) {
  format::Writer w;
  uint32_t bytes = 0;
  for (const auto& t : texts) bytes += 4 + uint32_t(t.size());
  const std::vector<uint32_t> dims =
      texts.size() == 1 ? std::vector<uint32_t>{} : std::vector<uint32_t>{uint32_t(texts.size())};
  save::write_variable_record_head(w, save::ValueType::Text, dims, bytes);
  for (const auto& t : texts) {
    w.u32(uint32_t(t.size()));
    w.text(t);
  }
  return record_bytes(save::RecordType::Variable, variable, w.data());
}

std::vector<uint8_t> layer_record(int32_t width, int32_t height, uint32_t state_size = save::kLayerStateSize) {
  format::Writer w;
  // Negative widths count as 0 and the height as at least 1, so the buffer is never smaller than
  // what write_layer_image reads.
  std::vector<uint8_t> pixels(size_t(std::max(width, 0)) * 4 * size_t(std::max(height, 1)), 0x5A);
  save::write_layer_image(w, width, height, pixels.data(), size_t(std::max(width, 0)) * 4);
  // Overwrites the record's first 32-bit word with state_size, so a case can give a layer state a
  // wrong size.
  format::store_u32(w.data().data(), state_size);
  return record_bytes(save::RecordType::LayerImage, 0, w.data());
}

// The group's stored size covers the inner records with their headers. Its decompressed size is
// the sum of theirs.
std::vector<uint8_t> group_of(const std::vector<std::vector<uint8_t>>& records) {
  std::vector<uint8_t> out(save::kRecordHeaderSize);
  uint32_t decompressed = 0;
  for (const auto& r : records) {
    out.insert(out.end(), r.begin(), r.end());
    decompressed += save::load_record_header(r.data()).decompressed;
  }
  save::RecordHeader h;
  h.type = uint8_t(save::RecordType::Group);
  h.stored = uint32_t(out.size() - save::kRecordHeaderSize);
  h.decompressed = decompressed;
  save::store_record_header(out.data(), h);
  return out;
}

std::vector<uint8_t> image_of(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& blocks) {
  // The list is indexed by DNO up to kDnoCount; an empty entry means no block for that DNO.
  std::vector<std::vector<uint8_t>> pending(save::kDnoCount + 1);
  for (const auto& [dno, bytes] : blocks) pending[dno] = bytes;
  return save::build_image(pending, save::kDnoCount);
}

// Offsets in an image whose first block is DNO 1.
constexpr size_t kBlock1 = save::kFirstBlockOffset;
// A block is its DNO followed by the record header (type, stored size, decompressed size), then
// the payload 16 bytes in.
constexpr size_t kType1 = kBlock1 + 4, kStored1 = kBlock1 + 8, kDecompressed1 = kBlock1 + 12, kPayload1 = kBlock1 + 16;

void patch_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) { format::store_u32(b.data() + at, v); }

// Variables of the script below.
constexpr uint32_t kDone = 1000, kInts = 1001, kText = 1002, kG1 = 1003, kG2 = 1004;
// Numbering: done 1000, ints 1001, t 1002, g1 1003, g2 1004. Each forged load must leave them at
// these values.
const char kDeclarations[] =
    "global int done = 0\nglobal int ints[3] = 7\nglobal text t = \"before\"\nglobal(2) int g1 = 1\n"
    "global(2) int g2[2] = 2\n";

struct ForgedLoad {
  const char* name;
  std::function<std::vector<uint8_t>()> file;
  std::string load;  // the load command's arguments after the file name
  int code;          // 0: a message box stops the run
  const char* box = "";
};

TEST(SaveFiles, ForgedFilesAreRefusedWithoutChangingAnyVariable) {
  const auto ints = [] { return image_of({{1, int_record(kInts, {3}, {1, 2, 3})}}); };
  const std::vector<ForgedLoad> cases = {
      {"not a save file", [] { return std::vector<uint8_t>{'n', 'o', 'p', 'e', 0, 0, 0, 0}; }, "dno = 1, var = ints",
       108030},
      {"another version",
       [&] {
         auto b = ints();
         // Overwrites the word at offset 4, which the case name calls the version.
         patch_u32(b, 4, 479);
         return b;
       },
       "dno = 1, var = ints", 108040},
      {"cut inside the table",
       [&] {
         auto b = ints();
         // 2000 bytes end inside the table, before any block.
         b.resize(2000);
         return b;
       },
       "dno = 1, var = ints", 108030},
      {"a table entry past the end",
       [&] {
         auto b = ints();
         // Table entries are 4 bytes each, starting at offset 12 and indexed by DNO. This one is
         // DNO 1's entry, pointed past the file's end.
         patch_u32(b, 12 + 4 * 1, uint32_t(b.size() + 100));
         return b;
       },
       "dno = 1, var = ints", 108030},
      {"a table entry at another block's DNO",
       [&] {
         auto b = ints();
         // The table still sends DNO 1 here, but the block now says it is DNO 2.
         patch_u32(b, kBlock1, 2);
         return b;
       },
       "dno = 1, var = ints", 108030},
      {"a stored size larger than the file",
       [&] {
         auto b = ints();
         patch_u32(b, kStored1, 0x7FFFFFF0);
         return b;
       },
       "dno = 1, var = ints", 108030},
      {"a decompressed size of 4 GB",
       [&] {
         auto b = ints();
         patch_u32(b, kDecompressed1, 0xFFFFFFFF);
         return b;
       },
       "dno = 1, var = ints", 108070},
      {"a decompressed size the stream does not hold",
       [&] {
         auto b = ints();
         // The stream holds 24 bytes, but the header claims 1000. The claim passes the size check
         // and fails in decompression.
         patch_u32(b, kDecompressed1, 1000);
         return b;
       },
       "dno = 1, var = ints", 0, "Snp Uncompress Error."},
      {"a damaged compressed stream",
       [&] {
         auto b = ints();
         // Everything after the payload's first byte is set to 0xFF.
         std::fill(b.begin() + kPayload1 + 1, b.end(), 0xFF);
         return b;
       },
       "dno = 1, var = ints", 0, "Snp Uncompress Error."},
      {"a record of another size",
       [] {
         // Four values into the three-element ints.
         return image_of({{1, int_record(kInts, {4}, {1, 2, 3, 4})}});
       },
       "dno = 1, var = ints", 108090},
      {"a record of another type",
       [] {
         // A text array into an integer array.
         return image_of({{1, text_record(kInts, {"a", "b", "c"})}});
       },
       "dno = 1, var = ints", 102120},
      {"a record type outside 1..3",
       [] {
         format::Writer w;
         save::write_variable_record_head(w, save::ValueType(9), std::vector<uint32_t>{3}, 24);
         w.zeros(24);
         return image_of({{1, record_bytes(save::RecordType::Variable, kInts, w.data())}});
       },
       "dno = 1, var = ints", 900000},
      {"value bytes that do not fit the shape",
       [] {
         format::Writer w;
         // The shape says three integers, 24 bytes, but only 16 value bytes follow.
         save::write_variable_record_head(w, save::ValueType::Integer, std::vector<uint32_t>{3}, 16);
         w.zeros(16);
         return image_of({{1, record_bytes(save::RecordType::Variable, kInts, w.data())}});
       },
       "dno = 1, var = ints", 108030},
      {"a stored text of 5000 bytes",
       [] {
         return image_of({{1, text_record(kText, {std::string(5000, 'x')})}});
       },
       "dno = 1, var = t", 0, "不正セーブファイルの可能性"},
      {"a group whose second record does not decompress",
       [] {
         // The first record is sound but the second's payload is overwritten. g1 staying 1 below
         // shows the first was not restored.
         auto second = int_record(kG2, {2}, {8, 9});
         std::fill(second.begin() + save::kRecordHeaderSize, second.end(), 0xFF);
         return image_of({{1, group_of({int_record(kG1, {}, {5}), second})}});
       },
       "dno = 1", 0, "Snp Uncompress Error."},
      {"a group whose second record has another shape",
       [] {
         return image_of({{1, group_of({int_record(kG1, {}, {5}), int_record(kG2, {3}, {8, 9, 10})})}});
       },
       "dno = 1", 108090},
      {"a layer state of another size",
       [] {
         // A layer state size other than kLayerStateSize.
         return image_of({{1, layer_record(2, 2, 1000)}});
       },
       "dno = 1, layer = \"p\"", 108110},
      {"a layer wider than the layers can be",
       [] {
         return image_of({{1, layer_record(9000, 1)}});
       },
       "dno = 1, layer = \"p\"", 100010},
      {"a layer image claiming 4 GB",
       [] {
         auto b = image_of({{1, layer_record(4, 4)}});
         patch_u32(b, kDecompressed1, 0xFFFFFFFF);
         return b;
       },
       "dno = 1, layer = \"p\"", 0, "Uncompress Error."},
      {"a DNO above 1024", [&] { return ints(); }, "dno = 2000, var = ints", 102110},
  };
  for (const ForgedLoad& c : cases) {
    SCOPED_TRACE(c.name);
    // Layer p exists before the load, so the layer cases have a target.
    SaveGame g(std::string(kDeclarations) +
               "label SYSTEM_START\nlayer.set \"p\", image = \"\", priority = 1, width = 2, height = 2\n"
               "load file = \"forged\", " +
               c.load + "\ndone = 1\nlabel IDLE\nwait 1\njump IDLE\n");
    g.game().write("save/forged.sd", c.file());
    g.run_until(1);
    EXPECT_EQ(g.vars().read_int(kDone, 0), 0);
    EXPECT_TRUE(g.stopped());
    EXPECT_EQ(g.error(), c.code);
    if (c.code == 0) {
      ASSERT_FALSE(g.boxes().empty());
      EXPECT_NE(g.boxes().back().text.find(c.box), std::string::npos) << g.boxes().back().text;
    }
    // Whatever the refusal, every variable keeps its declared value.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(g.vars().read_int(kInts, i), 7);
    EXPECT_EQ(g.vars().read_text(kText, 0), "before");
    EXPECT_EQ(g.vars().read_int(kG1, 0), 1) << "no record of a refused group is restored";
    EXPECT_EQ(g.vars().read_int(kG2, 1), 2);
  }
}

struct RefusedWrite {
  const char* name;
  // Runs before the script starts and prepares the save folder.
  std::function<void(const koromi::testing::GameFolder&)> prepare;
  int code;
  const char* box = "";
};

TEST(SaveFiles, AWriteThatCannotBeDoneLeavesTheOldFileAsItWas) {
  // Puts the given bytes in place as w.sd. The script's write must then merge into that file.
  const auto with_file = [](std::vector<uint8_t> bytes) {
    return [bytes](const koromi::testing::GameFolder& game) { game.write("save/w.sd", bytes); };
  };
  auto forged_dno = image_of({{1, int_record(kInts, {3}, {1, 2, 3})}, {2, int_record(kInts, {3}, {4, 5, 6})}});
  // Block 2 starts after block 1's 16-byte prefix and payload. Its DNO field is patched to 2000.
  patch_u32(forged_dno, kBlock1 + 16 + save::load_record_header(forged_dno.data() + kType1).stored, 2000);
  auto bad_magic = image_of({{1, int_record(kInts, {3}, {1, 2, 3})}});
  bad_magic[0] = 'X';
  auto cut = image_of({{1, int_record(kInts, {3}, {1, 2, 3})}, {2, int_record(kInts, {3}, {4, 5, 6})}});
  // Dropping the last 3 bytes cuts into DNO 2's block.
  cut.resize(cut.size() - 3);
  const std::vector<RefusedWrite> cases = {
      {"a block with a DNO above 1024 met while rewriting", with_file(forged_dno), 0,
       "( DNO = 2000 ) 不正なDNO番号を検出しました。"},
      {"not a save file", with_file(bad_magic), 108030},
      {"a file cut inside its last block", with_file(cut), 108030},
      {"a save folder that is a file",
       [](const koromi::testing::GameFolder& game) { game.write("save", std::vector<uint8_t>{1}); }, 102140},
  };
  for (const RefusedWrite& c : cases) {
    SCOPED_TRACE(c.name);
    SaveGame g(
        std::string(kDeclarations) +
        "label SYSTEM_START\nsave dno = 1, var = ints\nsave file = \"w\"\ndone = 1\nlabel IDLE\nwait 1\njump IDLE\n");
    c.prepare(g.game());
    std::vector<uint8_t> before;
    platform::read_whole_file(g.save_path("w.sd"), before);
    g.run_until(1);
    EXPECT_TRUE(g.stopped());
    EXPECT_EQ(g.error(), c.code);
    if (c.code == 0) {
      ASSERT_FALSE(g.boxes().empty());
      EXPECT_EQ(g.boxes().back().text, c.box);
    }
    std::vector<uint8_t> after;
    platform::read_whole_file(g.save_path("w.sd"), after);
    // The file on disk is byte for byte what it was before the refused write.
    EXPECT_EQ(after, before);
    // When "save" is a file there is nothing to list.
    if (std::filesystem::is_directory(g.game().file("save"))) {
      for (const auto& entry : std::filesystem::directory_iterator(g.game().file("save")))
        EXPECT_EQ(entry.path().filename(), "w.sd") << "no temporary file is left behind";
    }
  }
}

// Every truncation and every single-bit change of a save holding each kind of block: the
// listing (which decodes every record) and a rewrite over it end cleanly, and a rewrite
// that goes through gives an image whose table reads back.
TEST(SaveFiles, TruncatedAndBitFlippedImagesAreReadSafely) {
  const std::vector<uint8_t> image =
      image_of({{1, int_record(kInts, {3}, {1, -2, 3})},
                {2, text_record(kText, {"a", "", "ccc"})},
                {3, layer_record(3, 2)},
                {4, group_of({int_record(kG1, {}, {5}), int_record(kG2, {2}, {8, 9})})}});
  // A rewrite replaces DNO 2 and adds DNO 9, so both the in-place and the append paths of
  // update_image see the damaged bytes.
  std::vector<std::vector<uint8_t>> pending(save::kDnoCount + 1);
  pending[2] = int_record(kInts, {3}, {0, 0, 0});
  pending[9] = pending[2];
  const auto exercise = [&](const std::vector<uint8_t>& bytes) {
    std::string listing;
    // The listing text is not checked; the listing must only return.
    save::list_save(bytes, {}, listing);
    std::vector<uint8_t> out;
    uint32_t bad = 0;
    // A rewrite that succeeds must produce a table that reads back.
    if (save::update_image(bytes, pending, out, bad) == save::ImageStatus::Ok) {
      save::Table t;
      ASSERT_EQ(save::read_table(out, t), save::ImageStatus::Ok);
    }
  };
  // Every prefix from empty to one byte short of the whole image.
  for (size_t n = 0; n < image.size(); ++n) exercise(std::vector<uint8_t>(image.begin(), image.begin() + n));
  // The header and the first table entries, then every byte of the blocks.
  for (size_t at = 0; at < image.size(); at = at < 40 || at >= kBlock1 ? at + 1 : kBlock1) {
    for (int bit = 0; bit < 8; ++bit) {
      std::vector<uint8_t> flipped = image;
      flipped[at] ^= uint8_t(1 << bit);
      exercise(flipped);
    }
  }
}

TEST(SaveFiles, ClaimedSizesAreCheckedAgainstTheStreamBeforeAnythingIsAllocated) {
  std::vector<uint8_t> small;
  save::zlib_compress(std::vector<uint8_t>(100, 1), 9, small);
  std::vector<uint8_t> out;
  // 100 bytes compress to a few. A 4 GB claim from them is refused, and the output is never given
  // a buffer.
  EXPECT_FALSE(save::zlib_uncompress(small, 0xFFFFFFFF, out));
  EXPECT_EQ(out.capacity(), 0u) << "a 4 GB claim from a few bytes is refused before the buffer is made";
  // The claim must match exactly: 99 fails and 100 succeeds.
  EXPECT_FALSE(save::zlib_uncompress(small, 99, out));
  EXPECT_TRUE(save::zlib_uncompress(small, 100, out));
  std::vector<uint8_t> snappy;
  save::snappy_compress(std::vector<uint8_t>(100, 1), snappy);
  EXPECT_FALSE(save::snappy_uncompress(snappy, 0xFFFFFFFF, out));
  EXPECT_TRUE(save::snappy_uncompress(snappy, 100, out));
  std::vector<std::string_view> texts;
  uint32_t longest = 0;
  // One text of length 1. Since every text needs at least its 4-byte length, five bytes hold at
  // most one.
  const std::vector<uint8_t> few = {1, 0, 0, 0, 'a'};
  EXPECT_FALSE(save::split_texts(few, 4000000, texts, longest));
  EXPECT_EQ(texts.capacity(), 0u) << "four million texts cannot fit in five bytes";
}

TEST(SaveFiles, ALayerCompressedFromItsRowsIsTheRecordCompressedWhole) {
  // The save compresses a layer straight from its rows (with a pitch wider than a row);
  // the stream must inflate to exactly the record write_layer_image builds.
  struct Case {
    int32_t width, height;
  };
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{37, 5}, Case{300, 200}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // Rows are 12 bytes wider than the pixels, so the row-by-row compression must skip the
    // padding.
    const size_t pitch = size_t(c.width) * 4 + 12;
    std::vector<uint8_t> rows(pitch * size_t(c.height));
    // A fixed seed per size keeps each run's pixels the same.
    std::mt19937 rng(uint32_t(c.width * 31 + c.height));
    for (uint8_t& b : rows) b = uint8_t(rng() & 0x3F);
    format::Writer whole;
    save::write_layer_image(whole, c.width, c.height, rows.data(), pitch);
    // 0xAB marks the start, to show compress_layer_image appends and leaves earlier bytes alone.
    std::vector<uint8_t> stream = {0xAB};  // appended behind what is there
    uint32_t decompressed = 0;
    ASSERT_TRUE(save::compress_layer_image(c.width, c.height, rows.data(), pitch, 9, stream, decompressed));
    EXPECT_EQ(stream[0], 0xAB);
    EXPECT_EQ(decompressed, whole.size());
    std::vector<uint8_t> back;
    // The marker byte is skipped. Inflating must give exactly the bytes write_layer_image built
    // from the same rows.
    ASSERT_TRUE(save::zlib_uncompress(format::Bytes(stream.data() + 1, stream.size() - 1), decompressed, back));
    EXPECT_TRUE(back == whole.data());
  }
}

// save_file_name returns 0 or an error code. Only on 0 is the folded name with its extension
// checked.
TEST(SaveFiles, FileNames) {
  struct Case {
    std::string given, file;
    int code;
  };
  const std::vector<Case> cases = {
      {"Slot1", "slot1.sd", 0},
      {"two.SD", "two.sd", 0},
      {std::string(32, 'n'), std::string(32, 'n') + ".sd", 0},
      {std::string(33, 'n'), "", 102160},
      {"sub/a", "", 102150},
      {"sub\\a", "", 102150},
      // Shift-JIS characters whose second byte is 0x5C or a capital letter.
      {"\x83\x5C\x83\x41"
       "B",
       "\x83\x5C\x83\x41"
       "b.sd",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    std::string file;
    EXPECT_EQ(save_file_name(c.given, file), c.code);
    if (c.code == 0) {
      EXPECT_EQ(file, c.file);
    }
  }
}

}  // namespace
}  // namespace koromi::persist
