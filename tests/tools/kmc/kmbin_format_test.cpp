// Round trips and damage handling of the compiled project files.
#include <gtest/gtest.h>

#include "format/hash.h"
#include "format/kmbin.h"
#include "format/kmbin_names.h"

namespace kb = koromi::format::kmbin;
using koromi::format::Bytes;

namespace {

// A minimal script: a block whose three argument records point into a four-byte expression
// section.
kb::ScriptData small_script() {
  kb::ScriptData s;
  // block (cond; else -> 0; end -> 2), nop, block end
  s.instructions = {{kb::code(kb::Cmd::kBlock), 3, 0}, {0, 0, 0}, {kb::code(kb::Cmd::kBlockEnd), 0, 0}};
  // One expression item: the tag, a two-byte little-endian length of 1, and a one-byte operand.
  s.expressions = {'B', 1, 0, 1};
  // Record 0 covers expression bytes 0 to 4, the whole section. Records 1 and 2 hold the targets 0
  // and 2 in their length field.
  s.args = {{0, 0, 1, 0, 4, 0}, {1, 0, 1, 0, 0, 0}, {2, 0, 1, 0, 2, 0}};
  s.lines = {3, 4, 5};
  return s;
}

// Writes the small script, then parses it back with the same key.
TEST(KmbinScript, RoundTripThroughScrambling) {
  const kb::ScriptKey key = kb::script_key();
  const std::vector<uint8_t> file = kb::write_script(small_script(), key);
  // The sections are scrambled on disk: the expression bytes do not appear as written.
  ASSERT_EQ(file.size(), 32u + 12 + 36 + 4 + 12);
  // Offset 80 is the first expression byte. Once scrambled, it is no longer the 'B' that was
  // written.
  EXPECT_NE(file[32 + 12 + 36], 'B');
  kb::ScriptData back;
  ASSERT_TRUE(kb::parse_script(file, key, back));
  ASSERT_EQ(back.instructions.size(), 3u);
  // The parsed code of the first instruction, kb::code(kBlock), must come back as 44.
  EXPECT_EQ(back.instructions[0].code, 44);
  EXPECT_EQ(back.args[2].length, 2);
  EXPECT_EQ(back.lines, (std::vector<int32_t>{3, 4, 5}));
  EXPECT_EQ(back.expressions, small_script().expressions);
}

// The four key bytes are the CRC-32 of the key text, highest byte first.
TEST(KmbinScript, KeyIsCrcOfTheTextMostSignificantByteFirst) {
  const uint32_t crc = koromi::format::crc32(kb::kScriptKeyText.data(), kb::kScriptKeyText.size());
  const kb::ScriptKey key = kb::script_key();
  EXPECT_EQ(kb::kScriptKeyText.size(), 9u);
  EXPECT_EQ(key[0], uint8_t(crc >> 24));
  EXPECT_EQ(key[3], uint8_t(crc));
}

// Each case below damages one field and writes the script again; parse_script must then refuse the
// result.
TEST(KmbinScript, RejectsDamage) {
  const kb::ScriptKey key = kb::script_key();
  // Each damage function changes one field of a valid script before it is written.
  struct Case {
    const char* what;
    void (*damage)(kb::ScriptData&);
  } cases[] = {
      {"jump target past the end", [](kb::ScriptData& s) { s.args[2].length = 3; }},
      {"negative jump target", [](kb::ScriptData& s) { s.args[1].length = -1; }},
      {"expression past its section", [](kb::ScriptData& s) { s.args[0].offset = 1; }},
      {"more records than written", [](kb::ScriptData& s) { s.instructions[1].arg_count = 1; }},
  };
  // Examples: a target of 3 points past the three instructions. Offset 1 with length 4 ends at
  // byte 5 of a four-byte section. An argument count of 1 on the nop asks for a fourth record when
  // only three were written.
  for (const Case& c : cases) {
    kb::ScriptData s = small_script();
    c.damage(s);
    kb::ScriptData back;
    EXPECT_FALSE(kb::parse_script(kb::write_script(s, key), key, back)) << c.what;
  }
  // Every truncation of a valid file is refused without reading past it.
  const std::vector<uint8_t> file = kb::write_script(small_script(), key);
  // Every prefix, from zero bytes up to one byte short, must fail, not only cuts at section edges.
  for (size_t n = 0; n < file.size(); ++n) {
    kb::ScriptData back;
    EXPECT_FALSE(kb::parse_script(Bytes(file.data(), n), key, back)) << n;
  }
}

// For each of the five file kinds, the full file must parse and every shorter prefix must be
// refused.
TEST(KmbinFiles, TruncationsAreRefusedEverywhere) {
  kb::CommandFile cmds;
  cmds.commands.resize(2);
  // Command 0 stays empty while command 1 has two arguments, so empty entries are written and read
  // too.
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
  // One label with nonzero trailing fields and one with zeros.
  const kb::LabelFile labels = kb::build_label_file({{"SYSTEM_START", 0, 4, 0, 1, 2}, {"x", 0, 9, 0, 0, 0}});

  // Each parse lambda takes away the output type, so one loop can drive every format.
  const struct {
    const char* what;
    std::vector<uint8_t> file;
    bool (*parse)(Bytes);
  } files[] = {
      {"kmc", kb::write_command_file(cmds),
       [](Bytes b) {
         kb::CommandFile f;
         return bool(kb::parse_command_file(b, f));
       }},
      {"kmv", kb::write_variable_file(vars),
       [](Bytes b) {
         std::vector<kb::VariableEntry> v;
         return bool(kb::parse_variable_file(b, v));
       }},
      {"kme", kb::write_message_file(msgs),
       [](Bytes b) {
         std::vector<kb::MessageEntry> v;
         return bool(kb::parse_message_file(b, v));
       }},
      {"kmt_list", kb::write_script_list(list),
       [](Bytes b) {
         std::vector<kb::ScriptListEntry> v;
         return bool(kb::parse_script_list(b, v));
       }},
      {"kml", kb::write_label_file(labels),
       [](Bytes b) {
         kb::LabelFile f;
         return bool(kb::parse_label_file(b, f));
       }},
  };
  for (const auto& f : files) {
    EXPECT_TRUE(f.parse(f.file)) << f.what;
    for (size_t n = 0; n < f.file.size(); ++n) EXPECT_FALSE(f.parse(Bytes(f.file.data(), n))) << f.what << " " << n;
  }

  // After the truncation checks, spot checks that values survive a round trip.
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

// The offsets the engine reads, byte by byte.
TEST(KmbinLayout, FieldsSitAtTheirOffsets) {
  using koromi::format::load_u16;
  using koromi::format::load_u32;
  {
    // A command file with one command of one argument, so the offsets below can be counted by
    // hand.
    kb::CommandFile f;
    f.commands = {{"ab", {{"x", kb::ArgType::kText, 25}}}};
    f.key_codes[0] = 7;
    const auto b = kb::write_command_file(f);
    // The fields from offset 16 on are laid out back to back: the name and its terminator, a
    // one-byte argument count, then each argument's name, its type byte and the value 25.
    EXPECT_EQ(load_u32(&b[8]), 1u);  // command count
    // "ab\0", argument count, "x\0", type, check
    const std::vector<uint8_t> def = {'a', 'b', 0, 1, 'x', 0, 1, 25};
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 16, b.begin() + 24), def);
    // Each of the 37 errno texts takes one byte when empty; a 256-byte key table follows, with
    // key_codes[0] as its first byte.
    EXPECT_EQ(b.size(), 24u + 37 + 256);  // 37 empty errno texts, then the key table
    EXPECT_EQ(b[24 + 37], 7);
  }
  {
    // The table is a 4-byte head and then one 32-bit value per script, with the negative one
    // stored as two's complement.
    const auto b = kb::write_script_table({555, 1234, -2});
    ASSERT_EQ(b.size(), 16u);
    EXPECT_EQ(load_u32(&b[4]), 555u);
    EXPECT_EQ(load_u32(&b[8]), 1234u);
    EXPECT_EQ(int32_t(load_u32(&b[12])), -2);
  }
  {
    kb::ScriptListEntry e;
    e.number = 3;
    e.name = "s.kms";
    e.value = 9;
    // The entry is a number, a name length, the name with no terminator, 16 bytes the test does
    // not read, then the value: 12 + 4 + 4 + 5 + 16 + 4 = 45 bytes.
    const auto b = kb::write_script_list({e});
    EXPECT_EQ(load_u32(&b[8]), 1u);
    EXPECT_EQ(load_u32(&b[12]), 3u);
    EXPECT_EQ(load_u32(&b[16]), 5u);
    EXPECT_EQ(std::string(b.begin() + 20, b.begin() + 25), "s.kms");
    EXPECT_EQ(load_u32(&b[25 + 16]), 9u);  // after 16 unread bytes
    EXPECT_EQ(b.size(), 12u + 5 + 28);
  }
  {
    kb::VariableEntry v;
    v.scope = 2;
    v.kind = 3;
    v.owner_script = 4;
    v.number = 1001;
    v.type = 1;
    v.dimensions = {5};
    v.int_value = -1;
    // The count here is only 16 bits, unlike the 32-bit counts of the other files.
    const auto b = kb::write_variable_file({v});
    EXPECT_EQ(load_u16(&b[8]), 1u);
    // The bytes are scope, kind, a 16-bit owner, and the number 1001 = 0x03E9 stored low byte
    // first. Then come the type, one dimension count and the dimension 5 as 32 bits; eight more
    // bytes follow.
    const std::vector<uint8_t> head = {2, 3, 4, 0, 0xE9, 0x03, 1, 1, 5, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 10, b.begin() + 22), head);
    EXPECT_EQ(b.size(), 22u + 8);
  }
  {
    // The label file has a 12-byte head and 256 buckets of four bytes (offset 1036). Then comes
    // one record: the name length, the name, the hash, the instruction, a 16-bit field and two
    // bytes.
    const kb::LabelFile f = kb::build_label_file({{"L", 0, 77, 2, 1, 3}});
    const auto b = kb::write_label_file(f);
    EXPECT_EQ(load_u32(&b[8]), 1u);
    ASSERT_EQ(b.size(), 1036u + 1 + 1 + 12);
    EXPECT_EQ(b[1036], 1);
    EXPECT_EQ(b[1037], 'L');
    EXPECT_EQ(load_u32(&b[1038]), koromi::format::murmur2("L"));
    EXPECT_EQ(load_u32(&b[1042]), 77u);
    EXPECT_EQ(load_u16(&b[1046]), 2u);
    EXPECT_EQ(b[1048], 1);
    EXPECT_EQ(b[1049], 3);
    // The bucket of the label's top hash byte and every later one point at or past it.
    const size_t top = koromi::format::murmur2("L") >> 24;
    // A bucket holds the index of the first label whose top hash byte is at least the bucket's
    // number. The label's own bucket therefore holds 0 and the next holds 1, the label count.
    EXPECT_EQ(load_u32(&b[12 + 4 * top]), 0u);
    if (top < 255) {
      EXPECT_EQ(load_u32(&b[12 + 4 * (top + 1)]), 1u);
    }
  }
  {
    // The id sits at 16 and the text runs to the end with its terminating zero.
    const auto b = kb::write_message_file({{101000, "t"}});
    EXPECT_EQ(load_u32(&b[8]), 1u);
    EXPECT_EQ(load_u32(&b[16]), 101000u);
    EXPECT_EQ(std::string(b.begin() + 20, b.end()), std::string("t\0", 2));
  }
  {
    const kb::ScriptKey key = kb::script_key();
    // The counts in the header are the ones behind the 112-byte size checked in
    // RoundTripThroughScrambling.
    const auto b = kb::write_script(small_script(), key);
    EXPECT_EQ(load_u32(&b[8]), 3u);    // instructions
    EXPECT_EQ(load_u32(&b[12]), 12u);  // instruction bytes
    EXPECT_EQ(load_u32(&b[16]), 36u);  // argument records
    EXPECT_EQ(load_u32(&b[20]), 4u);   // expressions
    EXPECT_EQ(load_u32(&b[24]), 12u);  // line numbers
    // Section bytes are XOR-ed with the key from each section's own start.
    EXPECT_EQ(b[32] ^ key[0], 44);               // first instruction's command code
    EXPECT_EQ(b[32 + 12] ^ key[0], 0);           // first record's id
    EXPECT_EQ(b[32 + 12 + 2] ^ key[2], 1);       // its evaluator kind
    EXPECT_EQ(b[32 + 12 + 36] ^ key[0], 'B');    // the expression section restarts the key
    EXPECT_EQ(b[32 + 12 + 36 + 4] ^ key[0], 3);  // line of instruction 0
  }
}

// With 600 names and only 256 top bytes, many labels must share a bucket. Each must still be
// found, and its instruction must be right.
TEST(KmbinLabels, BucketsFindEveryNameEvenAcrossEqualTopBytes) {
  std::vector<kb::LabelRecord> in;
  // The instruction of label i is i, so a lookup that finds the wrong label shows up.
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
  // The labels must be sorted by their top hash byte, which the bucket scheme needs.
  for (size_t k = 1; k < back.labels.size(); ++k) EXPECT_LE(back.labels[k - 1].hash >> 24, back.labels[k].hash >> 24);
}

// Bucket values must not exceed the label count: here 2 is written with only one label.
TEST(KmbinLabels, BucketBeyondTheCountIsDamage) {
  kb::LabelFile file = kb::build_label_file({{"a", 0, 0, 0, 0, 0}});
  file.buckets[7] = 2;
  kb::LabelFile back;
  EXPECT_FALSE(kb::parse_label_file(kb::write_label_file(file), back));
}

// Checks that decoding undoes encoding over 0 to 16 integers and floats and 0, 1 or 16 texts. The
// last three checks pin where the bits go.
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

// An item is a one-byte tag, a 16-bit little-endian operand length, then the operand: 'I' with 4
// bytes, 'M' with 3, '+' with none.
TEST(KmbinExpression, ItemChecks) {
  // An empty expression counts as valid.
  EXPECT_TRUE(kb::check_expression(Bytes()));
  const std::vector<uint8_t> good = {'I', 4, 0, 1, 2, 3, 4, 'M', 3, 0, '"', 'a', '"', '+', 0, 0};
  EXPECT_TRUE(kb::check_expression(good));
  const std::vector<std::vector<uint8_t>> bad = {
      {'I', 3, 0, 1, 2, 3},  // wrong operand size
      {'B', 1},              // header cut
      {'L', 8, 0, 1},        // operand cut
      {'M', 3, 0, '"', 'a', '\''},
  };
  // Wrong cases: an 'I' whose length is not 4, an item cut inside its header, an operand shorter
  // than its length, and a text that opens with '"' but ends with a single quote.
  for (const auto& b : bad) EXPECT_FALSE(kb::check_expression(b));
}

TEST(KmbinVariableNames, RoundTripOrdersByNumber) {
  // The entries are given out of order, with the largest number and a name of the greatest length.
  // The file must come out sorted by number.
  const std::vector<uint8_t> file =
      kb::write_variable_names({{1002, "speed"}, {1000, "score"}, {65535, std::string(255, 'z')}, {1001, "_flag9"}});
  // Header, then number, length and name for each entry.
  ASSERT_GE(file.size(), 12u + 4 + 5);
  // The magic is eight bytes, a u32 count follows at 8, and the first entry starts at 12.
  EXPECT_EQ(std::string(file.begin(), file.begin() + 8), std::string("KMBN") + "kmvn");
  EXPECT_EQ(koromi::format::load_u32(file.data() + 8), 4u);
  EXPECT_EQ(koromi::format::load_u16(file.data() + 12), 1000);
  EXPECT_EQ(koromi::format::load_u16(file.data() + 14), 5);
  EXPECT_EQ(std::string(file.begin() + 16, file.begin() + 21), "score");
  std::vector<kb::VariableName> back;
  ASSERT_TRUE(kb::parse_variable_names(file, back));
  ASSERT_EQ(back.size(), 4u);
  EXPECT_EQ(back[0].number, 1000);
  EXPECT_EQ(back[0].name, "score");
  EXPECT_EQ(back[1].name, "_flag9");
  EXPECT_EQ(back[2].name, "speed");
  EXPECT_EQ(back[3].number, 65535);
  EXPECT_EQ(back[3].name.size(), 255u);
  // A project without user variables still writes a valid, empty file.
  ASSERT_TRUE(kb::parse_variable_names(kb::write_variable_names({}), back));
  EXPECT_TRUE(back.empty());
}

// Every damaged copy must be refused, and the output vector must end up empty even though it held
// a stale entry.
TEST(KmbinVariableNames, DamageIsRefusedAndLeavesNothing) {
  // The entries sit at 12 and 18: each is a u16 number, a u16 length and a two-byte name, for 24
  // bytes in all.
  const std::vector<uint8_t> good = kb::write_variable_names({{1000, "ab"}, {1001, "cd"}});
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>&);
  } cases[] = {
      {"empty file", [](std::vector<uint8_t>& f) { f.clear(); }},
      {"header cut", [](std::vector<uint8_t>& f) { f.resize(10); }},
      {"last name cut", [](std::vector<uint8_t>& f) { f.pop_back(); }},
      {"entry header cut", [](std::vector<uint8_t>& f) { f.resize(12 + 6 + 3); }},
      {"count larger than the entries", [](std::vector<uint8_t>& f) { f[8] = 3; }},
      {"huge count", [](std::vector<uint8_t>& f) { koromi::format::store_u32(f.data() + 8, 0xFFFFFFFFu); }},
      {"count smaller than the entries", [](std::vector<uint8_t>& f) { f[8] = 1; }},
      {"bytes after the last entry", [](std::vector<uint8_t>& f) { f.push_back('x'); }},
      {"name length past the end", [](std::vector<uint8_t>& f) { f[12 + 2] = 200; }},
      {"name length 0", [](std::vector<uint8_t>& f) { f[12 + 2] = 0; }},
      {"name length above 255", [](std::vector<uint8_t>& f) { koromi::format::store_u16(f.data() + 14, 256); }},
      {"system variable number", [](std::vector<uint8_t>& f) { koromi::format::store_u16(f.data() + 12, 999); }},
      {"numbers not ascending", [](std::vector<uint8_t>& f) { koromi::format::store_u16(f.data() + 18, 1000); }},
      {"name with a space", [](std::vector<uint8_t>& f) { f[16] = ' '; }},
      {"name with a line feed", [](std::vector<uint8_t>& f) { f[17] = '\n'; }},
      {"name starting with a digit", [](std::vector<uint8_t>& f) { f[16] = '7'; }},
      {"name with a Shift-JIS byte", [](std::vector<uint8_t>& f) { f[17] = 0x82; }},
  };
  // The undamaged file must parse, so each failure below comes from its damage.
  std::vector<kb::VariableName> out;
  ASSERT_TRUE(kb::parse_variable_names(good, out));
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    c.damage(bad);
    out = {{1234, "stale"}};
    EXPECT_FALSE(kb::parse_variable_names(bad, out)) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
  }
}

}  // namespace
