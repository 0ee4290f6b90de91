// Scripts that save variables and layer images into blocks, files and memory slots and
// load them back.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "format/save_file.h"
#include "graphics/layer_commands_internal.h"
#include "platform/file_write.h"
#include "save_game_rig.h"

namespace koromi::persist {
namespace {

using testing::SaveGame;
namespace save = format::save;

// Variable numbers: globals are numbered in declaration order from 1000.
constexpr uint32_t kDone = 1000, kA = 1001, kB = 1002, kJunk = 1003;

// One round-trip case. The route's SAVE marker becomes save_what, and its LOAD marker becomes ", "
// plus load_what. An empty load_what leaves a bare load of the DNO.
struct RoundTrip {
  const char* name;
  std::string declarations;  // declares a (1001) and b (1002), then any others
  std::string fill;          // runs before the save
  std::string save_what;
  std::string between;  // runs after the save, before the load
  std::string load_what;
  // Runs once the script has set done to 1. It reads the restored values through the variable
  // store.
  std::function<void(vm::Variables&)> check;
};

// Each case below runs once through every route in routes(). Variable numbers follow declaration
// order: done is 1000, a 1001, b 1002, then junk or the case's other globals.
std::vector<RoundTrip> round_trips() {
  return {
      {"integer scalar", "global int a = 0\nglobal int b = 0\n", "a = -1234567890123\n", "var = a", "", "var = b",
       [](vm::Variables& v) { EXPECT_EQ(v.read_int(kB, 0), -1234567890123); }},
      {"two-dimensional integer array", "global int a[3][4] = 0\nglobal int b[3][4] = 7\n",
       "a[0][0] = 1\na[1][2] = 12\na[2][3] = -23\n", "var = a", "", "var = b",
       [](vm::Variables& v) {
         // The 3x4 arrays are read flat: 12 elements in row order. a[1][2] sits at 1*4+2 = 6,
         // which is why index 6 must hold 12.
         for (int i = 0; i < 12; ++i) EXPECT_EQ(v.read_int(kB, i), v.read_int(kA, i)) << i;
         EXPECT_EQ(v.read_int(kB, 6), 12);
       }},
      {"float array", "global float a[5] = 0.0\nglobal float b[5] = 9.0\n", "a[0] = 1.5\na[4] = -2.25\n", "var = a", "",
       "var = b",
       [](vm::Variables& v) {
         EXPECT_EQ(v.read_float(kB, 0), 1.5);
         // a[2] was never set, so b's 9.0 there becomes 0.0. The whole array is replaced, not only
         // the elements that were written.
         EXPECT_EQ(v.read_float(kB, 2), 0.0);
         EXPECT_EQ(v.read_float(kB, 4), -2.25);
       }},
      {"text array with an empty text", "global text a[3] = \"\"\nglobal text b[3] = \"old\"\n",
       "a[1] = \"hello\"\na[2] = \"x y\\tz\"\n", "var = a", "", "var = b",
       [](vm::Variables& v) {
         // An empty text in a[0] still overwrites b's "old", so an empty entry is stored rather
         // than skipped.
         EXPECT_EQ(v.read_text(kB, 0), "");
         EXPECT_EQ(v.read_text(kB, 1), "hello");
         EXPECT_EQ(v.read_text(kB, 2), "x y\tz");
       }},
      {"text scalar", "global text a = \"\"\nglobal text b = \"\"\n", "a = \"save me\"\n", "var = a", "", "var = b",
       [](vm::Variables& v) { EXPECT_EQ(v.read_text(kB, 0), "save me"); }},
      {"one integer element into another element", "global int a[5] = 0\nglobal int b[7] = 9\n", "a[3] = 33\n",
       "var = a[3]", "", "var = b[6]",
       [](vm::Variables& v) {
         // The element goes from index 3 of a 5-element array to index 6 of a 7-element one. Array
         // sizes need not match when single elements are named.
         EXPECT_EQ(v.read_int(kB, 6), 33);
         EXPECT_EQ(v.read_int(kB, 5), 9) << "only the named element changes";
       }},
      {"one text element", "global text a[2] = \"\"\nglobal text b[4] = \"-\"\n", "a[1] = \"one\"\n", "var = a[1]", "",
       "var = b[0]",
       [](vm::Variables& v) {
         EXPECT_EQ(v.read_text(kB, 0), "one");
         EXPECT_EQ(v.read_text(kB, 1), "-");
       }},
      {"integers of class 2",
       "global int a = 0\nglobal int b = 0\nglobal int junk = 0\nglobal(2) int g1 = 0\nglobal(2) int g2[3] = 0\n",
       "g1 = 5\ng2[2] = 6\na = 1\n", "ints2", "g1 = 0\ng2[2] = 0\na = 2\n", "",
       [](vm::Variables& v) {
         // 1004 is g1 and 1005 is g2, after done, a, b and junk. Both were zeroed between save and
         // load, so 5 and 6 can only come from the bare load of the group.
         EXPECT_EQ(v.read_int(1004, 0), 5);
         EXPECT_EQ(v.read_int(1005, 2), 6);
         EXPECT_EQ(v.read_int(kA, 0), 2) << "a class-1 variable is not in the group";
       }},
      {"the highest class and type of several selectors",
       "global int a = 0\nglobal int b = 0\nglobal int junk = 0\nglobal(3) text t = \"\"\nglobal(3) int i = 0\n",
       "t = \"kept\"\ni = 4\n", "ints1, texts3", "t = \"\"\ni = 0\n", "",
       [](vm::Variables& v) {
         // Here t is 1004 and i is 1005. i was saved as 4 and zeroed in between; it stays 0, which
         // shows that only the texts of class 3 went into the block.
         EXPECT_EQ(v.read_text(1004, 0), "kept");
         EXPECT_EQ(v.read_int(1005, 0), 0) << "ints1 with texts3 selects the texts of class 3 only";
       }},
  };
}

// How the packed block reaches the load: a file, a memory slot, or a memory slot whose
// contents went through the slot archive in a file and came back.
struct Route {
  const char* name;
  std::string save;
  std::string load;
};

// In the archive route, slot 7 is filled and the slots are written to "slots". Slot 7 is then
// overwritten with junk's block. The load gets the right values only if reading "slots" as DNO
// 1024 brings back slot 7's earlier contents.
std::vector<Route> routes() {
  return {
      {"file", "save dno = 5, SAVE\nsave file = \"rt\"\n", "load file = \"rt\", dno = 5LOAD\n"},
      {"memory slot", "save dno = 5, SAVE\nsave slot = 7\n", "load slot = 7, dno = 5LOAD\n"},
      {"slot archive",
       "save dno = 5, SAVE\nsave slot = 7\nsave slot = 99999\nsave file = \"slots\"\n"
       "save dno = 5, var = junk\nsave slot = 7\n",
       "load file = \"slots\", dno = 1024\nload slot = 7, dno = 5LOAD\n"},
  };
}

// The search resumes after the inserted text, so a replacement that contains `from` is not scanned
// again. "dno = 5LOAD" with ", var = b" becomes "dno = 5, var = b".
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

TEST(SaveCommands, EveryKindOfBlockRoundTripsThroughFilesSlotsAndTheArchive) {
  for (const RoundTrip& c : round_trips()) {
    for (const Route& r : routes()) {
      SCOPED_TRACE(std::string(c.name) + " through " + r.name);
      std::string declarations = c.declarations;
      // The archive route saves junk, so every script needs it. It is appended after the case's
      // declarations so a and b keep their numbers 1001 and 1002.
      if (declarations.find(" junk ") == std::string::npos) declarations += "global int junk = 0\n";
      // An empty selector yields no comma at all. The load then restores whatever the block holds,
      // as in the group cases.
      const std::string load = c.load_what.empty() ? "" : ", " + c.load_what;
      // The script is declarations, fill, the route's save, between, the route's load, then done =
      // 1. The closing wait/jump loop keeps the script running after done is set.
      const std::string source = "global int done = 0\n" + declarations + "label SYSTEM_START\n" + c.fill +
                                 replace_all(r.save, "SAVE", c.save_what) + c.between +
                                 replace_all(r.load, "LOAD", load) + "done = 1\nlabel IDLE\nwait 1\njump IDLE\n";
      SaveGame g(source);
      g.run_until(1);
      ASSERT_EQ(g.error(), 0);
      // done reaching 1 shows that no command on the way stopped the script.
      ASSERT_EQ(g.vars().read_int(kDone, 0), 1);
      c.check(g.vars());
      (void)kJunk;
    }
  }
}

// Only the layer route changes; the same three routes carry the image.
TEST(SaveCommands, ALayerImageRoundTripsAndReplacesTheLayer) {
  for (const Route& r : routes()) {
    SCOPED_TRACE(r.name);
    // The script makes a 3x2 layer at x 40 with alpha 100, sets done to 1, and waits for step. The
    // test fills the pixels meanwhile. The script then saves the layer, resizes it to 5x5, loads
    // it back and sets done to 2.
    const std::string source =
        "global int done = 0\nglobal int step = 0\nglobal int junk = 0\nlabel SYSTEM_START\n"
        "layer.set \"pic\", image = \"\", priority = 1, width = 3, height = 2, x = 40, alpha = 100\n"
        "done = 1\nwhile step == 0 {\nwait 1\n}\n" +
        replace_all(r.save, "SAVE", "layer = \"pic\"") + "layer.set \"pic\", width = 5, height = 5\n" +
        replace_all(r.load, "LOAD", ", layer = \"pic\"") + "done = 2\nlabel IDLE\nwait 1\njump IDLE\n";
    SaveGame g(source);
    g.run_until(1);
    ASSERT_EQ(g.error(), 0);
    graphics::Graphics& gr = g.graphics();
    // The layer is resolved again after the load instead of reusing the earlier node pointer.
    auto find_pic = [&gr] {
      graphics::detail::ResolvedLayer layer;
      EXPECT_TRUE(graphics::detail::resolve_layer(gr, "pic", layer));
      return layer.node;
    };
    ObjectNode* node = find_pic();
    ASSERT_NE(node, nullptr);
    graphics::LayerRecord* rec = graphics::Graphics::record(node);
    ASSERT_EQ(rec->base_pixels.width(), 3);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) rec->base_pixels.pixels32(y)[x] = 0xFF000000u | uint32_t(y * 16 + x) * 0x010203u;
    // 1001 is step. Setting it releases the script's wait loop so the save and load run.
    g.vars().write_int(1001, 0, 1);
    g.run_until(2);
    ASSERT_EQ(g.error(), 0);
    ASSERT_EQ(g.vars().read_int(kDone, 0), 2);
    node = find_pic();
    ASSERT_NE(node, nullptr);
    rec = graphics::Graphics::record(node);
    // The 5x5 resize between save and load is undone: the loaded image restores 3x2.
    EXPECT_EQ(rec->width, 3);
    EXPECT_EQ(rec->height, 2);
    // x was 40 before the save, so the load does not keep the old position.
    EXPECT_EQ(rec->x, 0) << "the other attributes start afresh";
    EXPECT_EQ(rec->alpha, graphics::LayerRecord{}.alpha);
    ASSERT_EQ(rec->base_pixels.width(), 3);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
        EXPECT_EQ(rec->base_pixels.pixels32(y)[x], 0xFF000000u | uint32_t(y * 16 + x) * 0x010203u);
  }
}

// Reads a save file's table and the DNO of each block in file order.
struct FileLayout {
  // The count read from the file's table.
  uint32_t count = 0;
  // The DNO found at each block's start while walking from the first block offset.
  std::vector<uint32_t> order;
  std::vector<uint8_t> bytes;
};

// Each block begins with its DNO, and its stored size sits at +8. The next block starts a prefix
// plus that size further on. Every block must match its table offset, and the walk must end
// exactly at the file's end.
FileLayout layout_of(const std::string& path) {
  FileLayout out;
  EXPECT_EQ(platform::read_whole_file(path, out.bytes), 0);
  save::Table t;
  EXPECT_EQ(save::read_table(out.bytes, t), save::ImageStatus::Ok);
  out.count = t.count;
  size_t pos = save::kFirstBlockOffset;
  while (pos + save::kBlockPrefixSize <= out.bytes.size()) {
    const uint32_t dno = format::load_u32(out.bytes.data() + pos);
    EXPECT_EQ(t.offset[dno], pos);
    out.order.push_back(dno);
    pos += save::kBlockPrefixSize + format::load_u32(out.bytes.data() + pos + 8);
  }
  // Leftover bytes after the last whole block, or a block running past the end, fail here.
  EXPECT_EQ(pos, out.bytes.size());
  return out;
}

// Three writes to "f" follow each other. The first writes DNOs 1 and 2, the second adds 4, the
// third replaces 2 and adds 3. Each done value pauses the test so it can read the file between
// writes.
TEST(SaveCommands, NewBlocksAreAppendedAndABlockAlreadyInTheFileIsReplacedInPlace) {
  SaveGame g(
      "global int done = 0\nglobal int a = 1\nglobal int b = 2\nglobal text c = \"three\"\nglobal int r = 0\n"
      "global text rc = \"\"\nlabel SYSTEM_START\n"
      "save dno = 1, var = a\nsave dno = 2, var = b\nsave file = \"f\"\ndone = 1\nwait 1\n"
      "save dno = 4, var = c\nsave file = \"f\"\ndone = 2\nwait 1\n"
      "b = 22\nsave dno = 2, var = b\nsave dno = 3, var = a\nsave file = \"f\"\ndone = 3\nwait 1\n"
      "load file = \"f\", dno = 2, var = r\nload file = \"f\", dno = 4, var = rc\ndone = 4\n"
      "label IDLE\nwait 1\njump IDLE\n");
  g.run_until(1);
  const FileLayout first = layout_of(g.save_path("f.sd"));
  EXPECT_EQ(first.count, 2u);
  g.run_until(2);
  const FileLayout appended = layout_of(g.save_path("f.sd"));
  EXPECT_EQ(appended.count, 3u);
  EXPECT_EQ(appended.order, (std::vector<uint32_t>{1, 2, 4}));
  ASSERT_GT(appended.bytes.size(), first.bytes.size());
  // Only the bytes from the first block on are compared; the table before them changes as the
  // count grows.
  EXPECT_TRUE(std::equal(first.bytes.begin() + save::kFirstBlockOffset, first.bytes.end(),
                         appended.bytes.begin() + save::kFirstBlockOffset))
      << "appending leaves the blocks already there where they were";
  g.run_until(3);
  const FileLayout rewritten = layout_of(g.save_path("f.sd"));
  EXPECT_EQ(rewritten.count, 4u);
  // DNO 2 keeps its place between 1 and 4 though its contents changed, and DNO 3 goes after the
  // blocks already there.
  EXPECT_EQ(rewritten.order, (std::vector<uint32_t>{1, 2, 4, 3})) << "replaced in the walk, new ones after";
  g.run_until(4);
  ASSERT_EQ(g.error(), 0);
  // r is 1004 and rc is 1005. r reads 22, the value of the third write, not the 2 written first.
  EXPECT_EQ(g.vars().read_int(1004, 0), 22);
  EXPECT_EQ(g.vars().read_text(1005, 0), "three");
  // The write leaves no ".tmp" file next to the save.
  EXPECT_FALSE(std::filesystem::exists(g.save_path("f.sd") + ".tmp"));
}

// Packing a DNO that is still pending fails with 102170, as the error cases show. So each repeated
// "save dno = 5" succeeding proves the file write, data.release and the slot write each emptied
// the pending blocks.
TEST(SaveCommands, WritingEmptiesTheBlocksAndDataReleaseEmptiesThemToo) {
  SaveGame g(
      "global int done = 0\nglobal int a = 1\nlabel SYSTEM_START\n"
      "save dno = 5, var = a\nsave file = \"x\"\nsave dno = 5, var = a\ndata.release\nsave dno = 5, var = a\n"
      "save slot = 0\nsave dno = 5, var = a\ndone = 1\nlabel IDLE\nwait 1\njump IDLE\n");
  g.run_until(1);
  EXPECT_EQ(g.error(), 0) << "DNO 5 is free again after each write and each release";
}

struct ErrorCase {
  const char* name;
  std::string script;
  // box is a text the last message box must contain when code is 0.
  int code;  // 0: the run stops with a message box
  const char* box = "";
};

TEST(SaveCommands, RefusedSavesAndLoadsReportTheirErrors) {
  // With the 'x' added in the case below, the name is 33 bytes, one over the limit.
  const std::string name32(32, 'n');
  const std::vector<ErrorCase> cases = {
      {"the same DNO packed twice", "save dno = 5, var = a\nsave dno = 5, var = a\n", 102170},
      {"a DNO outside 1..1024", "save dno = 1025, var = a\n", 107010},
      {"a 33-byte file name", "save dno = 1, var = a\nsave file = \"" + name32 + "x\"\n", 102160},
      {"a folder in the file name", "save dno = 1, var = a\nsave file = \"sub/a\"\n", 102150},
      {"a missing file", "load file = \"nothing\", dno = 1, var = a\n", 102100},
      {"a DNO the file lacks", "save dno = 1, var = a\nsave file = \"f\"\nload file = \"f\", dno = 2, var = a\n",
       102110},
      {"a DNO the slot lacks", "save dno = 1, var = a\nsave slot = 3\nload slot = 3, dno = 1023, var = a\n", 102110},
      {"an empty slot", "load slot = 4, dno = 1, var = a\n", 108030},
      {"an integer into a float", "save dno = 1, var = a\nsave file = \"f\"\nload file = \"f\", dno = 1, var = fl\n",
       102120},
      {"an array of 10 into one of 20",
       "save dno = 1, var = ten\nsave file = \"f\"\nload file = \"f\", dno = 1, var = twenty\n", 108090},
      {"two dimensions into one",
       "save dno = 1, var = grid\nsave file = \"f\"\nload file = \"f\", dno = 1, var = ten\n", 108080},
      {"a whole array into one element",
       "save dno = 1, var = ten\nsave file = \"f\"\nload file = \"f\", dno = 1, var = ten[2]\n", 108080},
      {"a layer image without a layer name",
       "layer.set \"p\", image = \"\", priority = 1, width = 2, height = 2\nsave dno = 1, layer = \"p\"\nsave file = "
       "\"f\"\n"
       "load file = \"f\", dno = 1, var = a\n",
       108050},
      {"a variable into a layer",
       "layer.set \"p\", image = \"\", priority = 1, width = 2, height = 2\nsave dno = 1, var = a\nsave file = \"f\"\n"
       "load file = \"f\", dno = 1, layer = \"p\"\n",
       108100},
      {"a load into a missing layer",
       "save dno = 1, var = a\nsave file = \"f\"\nload file = \"f\", dno = 1, layer = \"q\"\n", 101250},
      {"saving a missing layer", "save dno = 1, layer = \"q\", index = 2\n", 101250},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Numbering for every case: done 1000, a 1001, fl 1002, ten 1003, twenty 1004, grid 1005, s
    // 1006.
    SaveGame g(
        "global int done = 0\nglobal int a = 1\nglobal float fl = 0.0\nglobal int ten[10] = 3\n"
        "global int twenty[20] = 0\nglobal int grid[2][5] = 0\nglobal text s = \"before\"\n"
        "label SYSTEM_START\n" +
        c.script + "done = 1\nlabel IDLE\nwait 1\njump IDLE\n");
    g.run_until(1);
    // The refused command stops the script before done = 1.
    EXPECT_EQ(g.vars().read_int(kDone, 0), 0) << "the script does not go on";
    EXPECT_TRUE(g.stopped());
    EXPECT_EQ(g.error(), c.code);
    if (c.code == 0) {
      ASSERT_FALSE(g.boxes().empty());
      EXPECT_NE(g.boxes().back().text.find(c.box), std::string::npos) << g.boxes().back().text;
      // 1006 is s, which must still hold its first value.
      EXPECT_EQ(g.vars().read_text(1006, 0), "before");
    }
  }
}

// Names are folded to lower case, and ".sd" is added unless the name already ends in it in any
// case. A 32-byte name is allowed.
TEST(SaveCommands, FileNamesAreFoldedAndTakeTheirExtensionOnce) {
  const std::string name32(32, 'n');
  SaveGame g(
      "global int done = 0\nglobal int a = 1\nlabel SYSTEM_START\n"
      "save dno = 1, var = a\nsave file = \"Slot1\"\n"
      "save dno = 1, var = a\nsave file = \"two.SD\"\n"
      "save dno = 1, var = a\nsave file = \"" +
      name32 +
      "\"\n"
      "a = 2\nsave dno = 1, var = a\nsave file = \"セーブＡ\"\n"
      "load file = \"SLOT1.sd\", dno = 1, var = a\n"
      "if a == 1 {\nload file = \"セーブＡ\", dno = 1, var = a\n}\n"
      "done = 1\nlabel IDLE\nwait 1\njump IDLE\n");
  g.run_until(1);
  ASSERT_EQ(g.error(), 0);
  EXPECT_TRUE(std::filesystem::exists(g.save_path("slot1.sd")));
  EXPECT_TRUE(std::filesystem::exists(g.save_path("two.sd")));
  EXPECT_TRUE(std::filesystem::exists(g.save_path(name32 + ".sd")));
  // Japanese names are UTF-8 on disk (a file manager shows them), and load finds them.
  EXPECT_TRUE(std::filesystem::exists(g.save_path("セーブＡ.sd")));
  // The load from "SLOT1.sd" finds slot1.sd and sets a back to 1, so the if runs. Only the load of
  // the Japanese-named file can then give 2.
  EXPECT_EQ(g.vars().read_int(kA, 0), 2) << "the second load read the Japanese-named file";
}

}  // namespace
}  // namespace koromi::persist
