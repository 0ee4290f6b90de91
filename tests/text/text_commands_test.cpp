// The text style, text query and message commands as scripts use them.
#include "text/text_commands.h"

#include <gtest/gtest.h>

#include "graphics/layer_commands_state.h"
#include "script_rig.h"
#include "text/layer_text.h"

namespace koromi::text {
namespace {

using testing::ScriptRig;
using testing::sjis;

// Index of the first user variable, so rig.i(kFirstVar + k) reads the k-th variable the script
// declares; in the query test q_face is the eleventh declared, so it is kFirstVar + 10.
constexpr uint32_t kFirstVar = 1000;

// Slot 0's size becomes 20 + 4 = 24 and its gradient 5. The compound line for slot 3 then gives 24
// + 10 = 34 and 5 - 1 = 4, while slot 3's earlier colour 0x123456 stays its own.
TEST(TextStyleCommand, SetsTheSelectedSlotAndSlotZerosRecord) {
  ScriptRig rig;
  const int n = rig.text.fonts().size();
  ASSERT_TRUE(
      rig.run("label SYSTEM_START\n"
              "font.style slot = 3, size = 30, color = 0x123456\n"
              "font.style size += 4, gradient = 5\n"
              // A compound change of slot 3 starts from slot 0's value.
              "font.style slot = 3, size += 10, gradient -= 1\n"
              "font.style slot = 2, font = " +
              std::to_string(n) +
              "\n"
              "font.style font = 1, antialias = 0x102\n"
              "font.style slot = 4, face = \"DejaVu Sans\"\n"
              "font.style slot = 5, face = \"no such face\"\n"
              "end\n"));
  // An unknown face name falls back to the default entry without reporting any code.
  EXPECT_TRUE(rig.codes.empty());
  const TextStyle& s0 = rig.text.slot(0);
  const TextStyle& s3 = rig.text.slot(3);
  // The message record follows writes to slot 0 only.
  const TextStyle& record = rig.text.message().style;
  EXPECT_EQ(s3.size, 34);
  EXPECT_EQ(s3.gradient, 4);
  EXPECT_EQ(s3.colour1, 0x123456);
  EXPECT_EQ(s0.size, 24);
  EXPECT_EQ(record.size, 24);
  EXPECT_EQ(record.gradient, 5);
  EXPECT_EQ(record.colour1, 0xFFFFFF) << "slot 3's colour stays out of the record";
  // Script font numbers run from 1 to n and name the entry one lower, so font = n gives entry n -
  // 1 and font = 1 gives entry 0.
  EXPECT_EQ(rig.text.slot(2).font, n - 1) << "the last font number is the last entry";
  EXPECT_EQ(s0.font, 0);
  // antialias = 0x102 keeps only its low byte, 2, in both slot 0 and the record.
  EXPECT_EQ(s0.antialias, 2);
  EXPECT_EQ(record.antialias, 2);
  EXPECT_EQ(rig.text.slot(4).font, rig.text.fonts().find("DejaVu Sans"));
  EXPECT_EQ(rig.text.slot(5).font, rig.text.fonts().default_entry());
  // Naming a slot in a command targets that slot without changing the current one.
  EXPECT_EQ(rig.text.current_slot(), 0);
}

// Font numbers below 1 report 101010, numbers above the entry count report 101240, and slots
// outside 0..7 report 101000. The value goes through k, so it is checked when the command runs.
TEST(TextStyleCommand, RefusesBadFontNumbersAndSlots) {
  // This throwaway rig only reads the font count; each case builds a fresh rig because the error
  // stops the run.
  const int n = ScriptRig().text.fonts().size();
  struct Case {
    std::string line;
    int code;
  } cases[] = {
      {"k = 0\nfont.style font = k", 101010},
      {"k = " + std::to_string(n + 1) + "\nfont.style font = k", 101240},
      {"k = 8\nfont.style slot = k, size = 30", 101000},
      {"k = -1\nfont.style slot = k, size = 30", 101000},
  };
  for (const Case& c : cases) {
    ScriptRig rig;
    ASSERT_TRUE(rig.run("label SYSTEM_START\nint k\n" + c.line + "\nend\n"));
    EXPECT_EQ(rig.last_code(), c.code) << c.line;
    EXPECT_TRUE(rig.ctx.run.quit);
    // No slot changes: the slot cases' size = 30 is applied nowhere, and a bad font number leaves
    // the default entry in place.
    for (int s = 0; s < kSlotCount; ++s) {
      EXPECT_EQ(rig.text.slot(s).size, 20) << c.line;
      EXPECT_EQ(rig.text.slot(s).font, rig.text.fonts().default_entry()) << c.line;
    }
    EXPECT_EQ(rig.text.current_slot(), 0);
  }
}

// Variables from kFirstVar in declaration order are q_size 0 up to q_first 11. Queries read the
// record, so size answers 28 even though slot 3 holds 99.
TEST(TextQueryCommand, AnswersFromTheRecordAndTheFontTable) {
  ScriptRig rig;
  const int n = rig.text.fonts().size();
  ASSERT_TRUE(
      rig.run("label SYSTEM_START\n"
              "int q_size\nint q_color2\nint q_count\nint q_count0\nint q_zero\nint q_none\n"
              "int q_advance\nint q_height\nint q_script\nint q_slot3\ntext q_face\ntext q_first\n"
              "font.style size = 28, height = 30, color2 = -1\n"
              "font.style slot = 3, size = 99\n"
              "font.query size, into = q_size\n"
              "font.query color2, into = q_color2\n"
              "font.query count, into = q_count\n"
              "font.query count = 0, into = q_count0\n"
              "font.query zero, into = q_zero\n"
              "font.query into = q_none\n"
              "font.query advance, text = \"あい\", into = q_advance\n"
              "font.query glyph_height, text = \"A\", into = q_height\n"
              "font.query font = " +
              std::to_string(n) +
              ", script, into = q_script\n"
              "font.query face, into = q_face\n"
              "font.query font = 1, face, into = q_first\n"
              "end\n"));
  EXPECT_TRUE(rig.codes.empty());
  EXPECT_EQ(rig.i(kFirstVar + 0), 28);
  EXPECT_EQ(rig.i(kFirstVar + 1), -1);
  // count reports the number of font entries, while count = 0, zero and a query with no item all
  // store 0.
  EXPECT_EQ(rig.i(kFirstVar + 2), n);
  EXPECT_EQ(rig.i(kFirstVar + 3), 0);
  EXPECT_EQ(rig.i(kFirstVar + 4), 0);
  EXPECT_EQ(rig.i(kFirstVar + 5), 0);
  // advance measures only the first character: あ alone at size 28, not both characters.
  EXPECT_EQ(rig.i(kFirstVar + 6), 28) << "a full-width character of the fixed-pitch default face";
  // glyph_height answers the height attribute, 30, not the size.
  EXPECT_EQ(rig.i(kFirstVar + 7), 30);
  // font = n refers to entry n - 1. face without a font reads the record's font, which is the
  // default entry.
  EXPECT_EQ(rig.i(kFirstVar + 8), rig.text.fonts().entry(n - 1).script);
  EXPECT_EQ(rig.s(kFirstVar + 10), rig.text.fonts().entry(rig.text.fonts().default_entry()).name);
  EXPECT_EQ(rig.s(kFirstVar + 11), rig.text.fonts().entry(0).name);
}

// 0 and -5 report 101010, and one past the count reports 101240; t is the second variable
// declared, after k.
TEST(TextQueryCommand, RefusesBadFontNumbers) {
  const int n = ScriptRig().text.fonts().size();
  struct Case {
    std::string number;
    int code;
  } cases[] = {{"0", 101010}, {"-5", 101010}, {std::to_string(n + 1), 101240}};
  for (const Case& c : cases) {
    ScriptRig rig;
    ASSERT_TRUE(rig.run("label SYSTEM_START\nint k = " + c.number +
                        "\ntext t = \"kept\"\n"
                        "font.query font = k, face, into = t\nend\n"));
    EXPECT_EQ(rig.last_code(), c.code) << c.number;
    EXPECT_EQ(rig.s(kFirstVar + 1), "kept") << "nothing is stored";
  }
}

TEST(MessageCommands, BuildTheRecordAndClearItAfterThePage) {
  ScriptRig rig;
  ASSERT_TRUE(
      rig.run("label SYSTEM_START\n"
              "int n = 12\nfloat f = 1.5\ntext s\ntext c\ntext after\ntext tab = \"a\\tb\"\n"
              "> Aあ{n} {f}{tab}\n"
              "s = $message_text\n"
              "c = $message_codes\n"
              "page\n"
              "after = $message_text + \"|\" + $message_codes\n"
              "end\n",
              1));
  EXPECT_TRUE(rig.codes.empty());
  EXPECT_EQ(rig.s(kFirstVar + 2), sjis("Aあ12 1.500000a b")) << "an inserted tab becomes a space";
  // One code per character: 1 for A, 2 for the two-byte あ, then 1 for each of the fourteen
  // characters of 12, the space, 1.500000 and a b.
  EXPECT_EQ(rig.s(kFirstVar + 3), "1211111111111111");
  // The page stopped the task for this frame, its "E" still in the codes.
  EXPECT_EQ(rig.text.message().code_view(), "1211111111111111E");
  auto* task = static_cast<vm::Task*>(rig.vm.system_node()->payload);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->message_ids[0], 1);
  EXPECT_EQ(task->message_ids[1], 8) << "the line the message began on";
  // after is still empty because page returned before the line that sets it ran.
  EXPECT_EQ(rig.s(kFirstVar + 4), "");
  // The next frame clears the record before the task goes on.
  rig.vm.run_tasks();
  // after is the empty text, then |, then the empty codes, which shows the record was cleared
  // before the line ran.
  EXPECT_EQ(rig.s(kFirstVar + 4), "|");
  EXPECT_EQ(rig.text.message().text_length, 0);
}

TEST(MessageCommands, OverlongMessageStopsWithItsError) {
  ScriptRig rig;
  // The text comes from a variable: the compiler refuses a message whose written text
  // is already too long, so only values can outgrow the record at run time.
  std::string lines;
  for (int k = 0; k < 90; ++k) lines += "> {t}\n";  // 90 x 100 bytes with line feeds
  ASSERT_TRUE(rig.run("text t\nlabel SYSTEM_START\nt = \"" + std::string(99, 'x') + "\"\n" + lines + "page\nend\n"));
  EXPECT_EQ(rig.last_code(), 102000);
  // The record never holds more than its limit, even though the lines add up past it.
  EXPECT_LE(rig.text.message().text_length, kMessageTextLimit);
}

}  // namespace
}  // namespace koromi::text

namespace koromi::text {
namespace {

// Covers the layer text entry points: selecting slot 6, drawing with it, and the hook that returns
// the current slot to 0.
TEST(LayerText, SlotSelectionRunAndReset) {
  ScriptRig rig;
  graphics::LayerCommandState hooks;
  install_layer_text_hooks(hooks);
  // install_layer_text_hooks must fill reset_text_slot before the call below.
  ASSERT_NE(hooks.reset_text_slot, nullptr);

  rig.text.slot(6).size = 30;
  EXPECT_EQ(select_layer_text_slot(rig.ctx, 6), 0);
  PixelBuffer layer;
  ASSERT_TRUE(layer.allocate(100, 40));
  bool drew = false;
  // Slot 6's size 30 gives each one-byte character half a cell, 15, so A and B end at 4 + 15 + 15
  // = 34.
  EXPECT_EQ(draw_layer_text(rig.ctx, layer, "AB", 4, 2, 0, &drew), 4 + 15 + 15);
  EXPECT_TRUE(drew);
  hooks.reset_text_slot(rig.ctx);
  EXPECT_EQ(rig.text.current_slot(), 0);

  // Each bad slot gets a fresh rig, so last_code reflects only that one call. It returns -1,
  // reports 101000 and keeps slot 0 current.
  for (int64_t bad : {int64_t(8), int64_t(-1)}) {
    ScriptRig r;
    EXPECT_EQ(select_layer_text_slot(r.ctx, bad), -1);
    EXPECT_EQ(r.last_code(), 101000);
    EXPECT_EQ(r.text.current_slot(), 0);
  }
}

}  // namespace
}  // namespace koromi::text
