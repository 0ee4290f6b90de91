// Round trips and damage handling of the compiled project files.
#include <gtest/gtest.h>

#include "format/hash.h"
#include "format/kmbin.h"

namespace kb = koromi::format::kmbin;
using koromi::format::Bytes;

namespace {

kb::ScriptData small_script() {
  kb::ScriptData s;
  // block (cond; else -> 0; end -> 2), nop, block end
  s.instructions = {{kb::code(kb::Cmd::kBlock), 3, 0}, {0, 0, 0}, {kb::code(kb::Cmd::kBlockEnd), 0, 0}};
  s.expressions = {'B', 1, 0, 1};
  s.args = {{0, 0, 1, 0, 4, 0}, {1, 0, 1, 0, 0, 0}, {2, 0, 1, 0, 2, 0}};
  s.lines = {3, 4, 5};
  return s;
}

TEST(KmbinScript, RoundTripThroughScrambling) {
  const kb::ScriptKey key = kb::script_key();
  const std::vector<uint8_t> file = kb::write_script(small_script(), key);
  // The sections are scrambled on disk: the expression bytes do not appear as written.
  ASSERT_EQ(file.size(), 32u + 12 + 36 + 4 + 12);
  EXPECT_NE(file[32 + 12 + 36], 'B');
  kb::ScriptData back;
  ASSERT_TRUE(kb::parse_script(file, key, back));
  ASSERT_EQ(back.instructions.size(), 3u);
  EXPECT_EQ(back.instructions[0].code, 44);
  EXPECT_EQ(back.args[2].length, 2);
  EXPECT_EQ(back.lines, (std::vector<int32_t>{3, 4, 5}));
  EXPECT_EQ(back.expressions, small_script().expressions);
}

TEST(KmbinScript, KeyIsCrcOfTheTextMostSignificantByteFirst) {
  const uint32_t crc = koromi::format::crc32(kb::kScriptKeyText.data(), kb::kScriptKeyText.size());
  const kb::ScriptKey key = kb::script_key();
  EXPECT_EQ(kb::kScriptKeyText.size(), 9u);
  EXPECT_EQ(key[0], uint8_t(crc >> 24));
  EXPECT_EQ(key[3], uint8_t(crc));
}

TEST(KmbinScript, RejectsDamage) {
  const kb::ScriptKey key = kb::script_key();
  struct Case {
    const char* what;
    void (*damage)(kb::ScriptData&);
  } cases[] = {
      {"jump target past the end", [](kb::ScriptData& s) { s.args[2].length = 3; }},
      {"negative jump target", [](kb::ScriptData& s) { s.args[1].length = -1; }},
      {"expression past its section", [](kb::ScriptData& s) { s.args[0].offset = 1; }},
      {"more records than written", [](kb::ScriptData& s) { s.instructions[1].arg_count = 1; }},
  };
  for (const Case& c : cases) {
    kb::ScriptData s = small_script();
    c.damage(s);
    kb::ScriptData back;
    EXPECT_FALSE(kb::parse_script(kb::write_script(s, key), key, back)) << c.what;
  }
  // Every truncation of a valid file is refused without reading past it.
  const std::vector<uint8_t> file = kb::write_script(small_script(), key);
  for (size_t n = 0; n < file.size(); ++n) {
    kb::ScriptData back;
    EXPECT_FALSE(kb::parse_script(Bytes(file.data(), n), key, back)) << n;
  }
}

TEST(KmbinFiles, TruncationsAreRefusedEverywhere) {
  kb::CommandFile cmds;
  cmds.commands.resize(2);
  cmds.commands[1] = {"wait", {{"frames", kb::ArgType::kInteger, 1}, {"ms", kb::ArgType::kInteger, 1}}};
  cmds.errno_texts[3] = "no such process";
  cmds.key_codes[5] = 0x41;
  std::vector<kb::VariableEntry> vars(2);
  vars[0].number = 1000;
  vars[0].dimensions = {2, 3};
  vars[0].int_value = -5;
  vars[1].number = 1001;
  vars[1].type = 3;
  vars[1].text_expression = {'M', 2, 0, '"', '"'};
  std::vector<kb::MessageEntry> msgs = {{101000, "%s %s %I64d %d %d"}};
  std::vector<kb::ScriptListEntry> list(1);
  list[0].name = "start.kms";
  list[0].value = 7;
  const kb::LabelFile labels = kb::build_label_file({{"SYSTEM_START", 0, 4, 0, 1, 2}, {"x", 0, 9, 0, 0, 0}});

  const struct {
    const char* what;
    std::vector<uint8_t> file;
    bool (*parse)(Bytes);
  } files[] = {
      {"kmc", kb::write_command_file(cmds), [](Bytes b) { kb::CommandFile f; return bool(kb::parse_command_file(b, f)); }},
      {"kmv", kb::write_variable_file(vars), [](Bytes b) { std::vector<kb::VariableEntry> v; return bool(kb::parse_variable_file(b, v)); }},
      {"kme", kb::write_message_file(msgs), [](Bytes b) { std::vector<kb::MessageEntry> v; return bool(kb::parse_message_file(b, v)); }},
      {"kmt_list", kb::write_script_list(list), [](Bytes b) { std::vector<kb::ScriptListEntry> v; return bool(kb::parse_script_list(b, v)); }},
      {"kml", kb::write_label_file(labels), [](Bytes b) { kb::LabelFile f; return bool(kb::parse_label_file(b, f)); }},
  };
  for (const auto& f : files) {
    EXPECT_TRUE(f.parse(f.file)) << f.what;
    for (size_t n = 0; n < f.file.size(); ++n) EXPECT_FALSE(f.parse(Bytes(f.file.data(), n))) << f.what << " " << n;
  }

  kb::CommandFile back;
  ASSERT_TRUE(kb::parse_command_file(kb::write_command_file(cmds), back));
  EXPECT_EQ(back.commands[1].args[1].name, "ms");
  EXPECT_EQ(back.errno_texts[3], "no such process");
  EXPECT_EQ(back.key_codes[5], 0x41);
  std::vector<kb::VariableEntry> vback;
  ASSERT_TRUE(kb::parse_variable_file(kb::write_variable_file(vars), vback));
  EXPECT_EQ(vback[0].dimensions, (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(vback[0].int_value, -5);
  EXPECT_EQ(vback[1].text_expression, vars[1].text_expression);
}

TEST(KmbinLabels, BucketsFindEveryNameEvenAcrossEqualTopBytes) {
  std::vector<kb::LabelRecord> in;
  for (int i = 0; i < 600; ++i) in.push_back({"L" + std::to_string(i), 0, i, uint16_t(i % 3), 0, 0});
  const kb::LabelFile file = kb::build_label_file(in);
  kb::LabelFile back;
  ASSERT_TRUE(kb::parse_label_file(kb::write_label_file(file), back));
  for (int i = 0; i < 600; ++i) {
    const int idx = kb::find_label(back, "L" + std::to_string(i));
    ASSERT_GE(idx, 0);
    EXPECT_EQ(back.labels[size_t(idx)].instruction, i);
  }
  EXPECT_EQ(kb::find_label(back, "missing"), -1);
  for (size_t k = 1; k < back.labels.size(); ++k)
    EXPECT_LE(back.labels[k - 1].hash >> 24, back.labels[k].hash >> 24);
}

TEST(KmbinLabels, BucketBeyondTheCountIsDamage) {
  kb::LabelFile file = kb::build_label_file({{"a", 0, 0, 0, 0, 0}});
  file.buckets[7] = 2;
  kb::LabelFile back;
  EXPECT_FALSE(kb::parse_label_file(kb::write_label_file(file), back));
}

TEST(KmbinCallCounts, EncodingMatchesTheFieldLayout) {
  for (int i = 0; i <= 16; ++i)
    for (int f = 0; f <= 16; ++f)
      for (int t : {0, 1, 16}) {
        const uint16_t e = kb::encode_call_counts({i, f, t});
        const kb::CallCounts c = kb::decode_call_counts(e);
        ASSERT_EQ(c.integers, i);
        ASSERT_EQ(c.floats, f);
        ASSERT_EQ(c.texts, t);
      }
  EXPECT_EQ(kb::encode_call_counts({1, 0, 0}), 1 << 3);
  EXPECT_EQ(kb::encode_call_counts({0, 0, 1}), 1 << 9);
  EXPECT_EQ(kb::encode_call_counts({0, 5, 0}), 1 | (1 << 14));
}

TEST(KmbinExpression, ItemChecks) {
  EXPECT_TRUE(kb::check_expression(Bytes()));
  const std::vector<uint8_t> good = {'I', 4, 0, 1, 2, 3, 4, 'M', 3, 0, '"', 'a', '"', '+', 0, 0};
  EXPECT_TRUE(kb::check_expression(good));
  const std::vector<std::vector<uint8_t>> bad = {
      {'I', 3, 0, 1, 2, 3},  // wrong operand size
      {'B', 1},               // header cut
      {'L', 8, 0, 1},         // operand cut
      {'M', 3, 0, '"', 'a', '\''},
  };
  for (const auto& b : bad) EXPECT_FALSE(kb::check_expression(b));
}

}  // namespace
